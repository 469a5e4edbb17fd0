# The README's game project, exactly as the README shows it: its three files are cut out of the
# README (each fenced block below a "<!-- MyGame/FILE -->" line), built against the installed core
# without setting the C++ standard, and booted with the installed `tessel demo`, which publishes,
# serves and loads them. Arguments: BUILD_DIR, README, WORK_DIR, CXX_FLAGS.
file(REMOVE_RECURSE "${WORK_DIR}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Writes the fenced block that follows the marker line of `name` to WORK_DIR/MyGame/name.
function(extract text name)
  set(marker "<!-- MyGame/${name} -->\n```")
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README has no block for MyGame/${name}")
  endif()
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n" line_end)          # the marker line
  math(EXPR after "${line_end} + 1")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  string(FIND "${rest}" "\n" line_end)          # the opening fence
  math(EXPR after "${line_end} + 1")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  string(FIND "${rest}" "\n```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "the README's block for MyGame/${name} is not closed")
  endif()
  math(EXPR length "${close} + 1")
  string(SUBSTRING "${rest}" 0 ${length} body)
  file(WRITE "${WORK_DIR}/MyGame/${name}" "${body}")
endfunction()

file(READ "${README}" readme)
foreach(name CMakeLists.txt MyGame.cpp EmptyModule.cpp)
  extract("${readme}" ${name})
endforeach()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} -S "${WORK_DIR}/MyGame" -B "${WORK_DIR}/MyGame-build" -G Ninja
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/MyGame-build")
run(timeout 240 "${WORK_DIR}/prefix/bin/tessel" --data-dir "${WORK_DIR}/data" demo
    --modules-dir "${WORK_DIR}/MyGame-build")
message("${run_output}")
if(NOT run_output MATCHES "MyGame: a tower of range 3 ran [1-9][0-9]* updates")
  message(FATAL_ERROR "the game did not report its tower:\n${run_output}")
endif()
if(NOT run_output MATCHES "the client ran [0-9]+ ms and exited with 0")
  message(FATAL_ERROR "the client did not exit with 0:\n${run_output}")
endif()
