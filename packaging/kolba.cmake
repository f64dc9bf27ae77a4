# Install rules of the main program and the registry file that names the programs.
set(KOLBA_REGISTRY_KEY "SOFTWARE\\Kolba")
# The print monitor's own key, which holds its port.
set(KOLBA_MONITOR_KEY "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba")
set(KOLBA_MONITOR_SECTION "[${KOLBA_MONITOR_KEY}]\npath=/tmp/\nformat=png\n")

# The registry file of the build: points at the build's own programs (`make run`).
set(kolba_build_app_dir "${PROJECT_BINARY_DIR}/src/app")
file(WRITE ${PROJECT_BINARY_DIR}/registry.ini
  "[${KOLBA_REGISTRY_KEY}]\n"
  "ext_app=${kolba_build_app_dir}/kolba\n"
  "path_ini=~/.config/Kolba/INI/printopt.ini\n"
  "path=~/.local/share/Kolba/indocs/\n"
  "kolba_options=${kolba_build_app_dir}/kolbaoption\n"
  "${KOLBA_MONITOR_SECTION}")

if(TARGET kolba)
  install(TARGETS kolba RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The installed program finds its modules relative to itself.
  kolba_use_installed_modules(kolba)
endif()

# The installed registry file: the programs read /etc/kolba/registry.ini
# whatever the install prefix is.
# path_ini names the options file in the settings folder of the user who runs
# the options program ("~" stands for that user's home folder).
set(kolba_installed_bin "${CMAKE_INSTALL_FULL_BINDIR}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/registry.ini
  "[${KOLBA_REGISTRY_KEY}]\n"
  "ext_app=${kolba_installed_bin}/kolba\n"
  "path_ini=~/.config/Kolba/INI/printopt.ini\n"
  "path=~/.local/share/Kolba/indocs/\n"
  "kolba_options=${kolba_installed_bin}/kolbaoption\n"
  "${KOLBA_MONITOR_SECTION}")
install(FILES ${PROJECT_BINARY_DIR}/packaging/registry.ini DESTINATION /etc/kolba)
