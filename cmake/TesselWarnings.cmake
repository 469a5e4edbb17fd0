# Warning flags shared by every target of the project. GCC limits shadowing warnings to locals; clang
# (the fuzz build) has no such form, so it goes without.
function(tessel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers
                                           $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
endfunction()
