# Modules of the program: shared objects loaded on first use (platform/LazyModule.h).
# kolba_add_module(NAME x SOURCES ... LIBS ... [USERS target...]) builds libkolba_x.so into
# the build's module folder and installs it; each user target gets it built with it.
#
# The loader finds a module through the run path of the program that loads it. A program
# that is installed carries one run path for the build and the installation
# (kolba_installed_run_path): the module folder relative to itself ($ORIGIN), and the build
# puts its modules where that points from the build's program folder, so no installed file
# names the build tree. CMake's rewriting of a build run path at install time would leave an
# empty entry (its padding), which makes the loader search the current folder. Programs that
# are only built (tests, benchmarks) carry the build's module folder.
file(RELATIVE_PATH KOLBA_MODULE_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/kolba)
set(KOLBA_MODULE_DIR_FROM_BIN ${KOLBA_MODULE_DIR_FROM_BIN} CACHE INTERNAL "")
set(KOLBA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/kolba CACHE INTERNAL "")
# The build's programs are in src/app: the module folder is where the installed run path
# points from there.
cmake_path(SET kolba_module_build_dir NORMALIZE "${PROJECT_BINARY_DIR}/src/app/${KOLBA_MODULE_DIR_FROM_BIN}")
cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${kolba_module_build_dir}" NORMALIZE kolba_module_dir_inside)
if(NOT kolba_module_dir_inside)
  message(FATAL_ERROR "The library folder ${CMAKE_INSTALL_FULL_LIBDIR} must lie beside the program folder "
                      "${CMAKE_INSTALL_FULL_BINDIR} (choose CMAKE_INSTALL_LIBDIR relative to the prefix).")
endif()
set(KOLBA_MODULE_BUILD_DIR ${kolba_module_build_dir} CACHE INTERNAL "")
list(APPEND CMAKE_BUILD_RPATH ${KOLBA_MODULE_BUILD_DIR})

# An installed target's run path, the same in the build and the installation: MODULES adds
# the installed module folder relative to the program folder; FOLDERS adds absolute folders
# of other software.
function(kolba_installed_run_path target)
  cmake_parse_arguments(R "MODULES" "" "FOLDERS" ${ARGN})
  set(path ${R_FOLDERS})
  if(R_MODULES)
    list(PREPEND path "$ORIGIN/${KOLBA_MODULE_DIR_FROM_BIN}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${path}")
endfunction()

function(kolba_add_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;LIBS;USERS" ${ARGN})
  add_library(kolba_${M_NAME} MODULE ${M_SOURCES})
  target_include_directories(kolba_${M_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kolba_${M_NAME} PRIVATE ${M_LIBS} kolba_build_options)
  set_target_properties(kolba_${M_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KOLBA_MODULE_BUILD_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS kolba_${M_NAME} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kolba)
  kolba_installed_run_path(kolba_${M_NAME})
  foreach(user ${M_USERS})
    add_dependencies(${user} kolba_${M_NAME})
  endforeach()
endfunction()

# An installed program in the binary folder that loads modules.
function(kolba_use_installed_modules target)
  kolba_installed_run_path(${target} MODULES)
endfunction()
