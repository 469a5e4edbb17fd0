# tessel_tables_pb: the protoc-generated classes of the table schema that `tessel-tables schema`
# prints. They are the independent reference for the table codec: the cross-check tests encode and
# decode with them, and the table benchmark measures against their parser. The schema is never
# copied by hand: it is printed from the column tables at build time.
if(TARGET tessel_tables_pb)
  return()
endif()
find_program(TESSEL_PROTOC protoc REQUIRED)
set(tables_pb_dir ${PROJECT_BINARY_DIR}/tables_pb)
add_custom_command(
  OUTPUT ${tables_pb_dir}/tables.proto
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tables_pb_dir}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:tessel-tables> schema
          --package tessel_pb -o ${tables_pb_dir}/tables.proto
  DEPENDS tessel-tables
  COMMENT "Printing the table schema")
add_custom_command(
  OUTPUT ${tables_pb_dir}/tables.pb.cc ${tables_pb_dir}/tables.pb.h
  COMMAND ${TESSEL_PROTOC} --cpp_out=${tables_pb_dir} -I${tables_pb_dir} ${tables_pb_dir}/tables.proto
  DEPENDS ${tables_pb_dir}/tables.proto
  COMMENT "Generating the reference table classes with protoc")
# An object library, so that every generated class registers its descriptor even when no code names it.
add_library(tessel_tables_pb OBJECT ${tables_pb_dir}/tables.pb.cc)
target_include_directories(tessel_tables_pb PUBLIC ${tables_pb_dir})
target_link_libraries(tessel_tables_pb PUBLIC protobuf::libprotobuf)
