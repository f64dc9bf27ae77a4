# Modules of the program: shared objects loaded on first use (platform/LazyModule.h).
# kolba_add_module(NAME x SOURCES ... LIBS ... [USERS target...]) builds libkolba_x.so into
# the build's module folder and installs it; each user target gets it built with it.
#
# The loader finds a module through the run path of the program that loads it: every
# program of the build carries the build's module folder in its run path, which the
# installation removes (CMake's install RPATH handling); an installed program that loads
# modules gets the installed module folder relative to itself (kolba_use_installed_modules),
# so no installed file names the build tree and a staged or moved installation still works.
set(KOLBA_MODULE_BUILD_DIR ${PROJECT_BINARY_DIR}/modules CACHE INTERNAL "")
set(KOLBA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/kolba CACHE INTERNAL "")
file(RELATIVE_PATH KOLBA_MODULE_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${KOLBA_MODULE_INSTALL_DIR})
set(KOLBA_MODULE_DIR_FROM_BIN ${KOLBA_MODULE_DIR_FROM_BIN} CACHE INTERNAL "")
list(APPEND CMAKE_BUILD_RPATH ${KOLBA_MODULE_BUILD_DIR})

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

# An installed program in the binary folder that loads modules.
function(kolba_use_installed_modules target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${KOLBA_MODULE_DIR_FROM_BIN}")
endfunction()
