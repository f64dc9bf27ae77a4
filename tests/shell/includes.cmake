# No unit of src/shell or src/Pattern takes part in an #include circle.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME ShellIncludeGraph.NoCircle
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/include_graph.py ${PROJECT_SOURCE_DIR}/src shell Pattern)
  set_tests_properties(ShellIncludeGraph.NoCircle PROPERTIES LABELS unit TIMEOUT 60)
endif()
