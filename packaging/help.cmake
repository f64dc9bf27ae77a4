# The user guide (HTML), one folder per language, beside the build's programs for `make run`.
file(GLOB_RECURSE kolba_help_files RELATIVE ${CMAKE_CURRENT_LIST_DIR}/help ${CMAKE_CURRENT_LIST_DIR}/help/*)
foreach(f ${kolba_help_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/help/${f} ${PROJECT_BINARY_DIR}/src/app/${f} COPYONLY)
endforeach()
