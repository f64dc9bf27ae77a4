# Modules of the program: shared objects loaded on first use (platform/LazyModule.h).
# kolba_add_module(NAME x SOURCES ... LIBS ... [USERS target...]) builds libkolba_x.so into
# the build's module folder and installs it; each user target gets it built with it.
set(KOLBA_MODULE_BUILD_DIR ${PROJECT_BINARY_DIR}/modules CACHE INTERNAL "")
set(KOLBA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/kolba CACHE INTERNAL "")
function(kolba_add_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;LIBS;USERS" ${ARGN})
  add_library(kolba_${M_NAME} MODULE ${M_SOURCES})
  target_include_directories(kolba_${M_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kolba_${M_NAME} PRIVATE ${M_LIBS} kolba_build_options)
  set_target_properties(kolba_${M_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KOLBA_MODULE_BUILD_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS kolba_${M_NAME} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kolba)
  foreach(user ${M_USERS})
    add_dependencies(${user} kolba_${M_NAME})
  endforeach()
endfunction()
