# The English language file, generated from the built-in texts: next to the build's
# programs (build/src/app/Lang) for `make run`, and installed into the data folder
# (<prefix>/share/kolba/Lang), where the installed program looks for it.
if(TARGET kolba_shell AND NOT KOLBA_FUZZ AND EXISTS ${PROJECT_SOURCE_DIR}/src/shell/uLocalization.cpp)
  add_executable(kolba_langgen ${CMAKE_CURRENT_LIST_DIR}/kolba_langgen.cpp)
  target_link_libraries(kolba_langgen PRIVATE kolba_shell kolba_build_options)
  set(kolba_lang_file ${PROJECT_BINARY_DIR}/src/app/Lang/language.en)
  add_custom_command(OUTPUT ${kolba_lang_file}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ${KOLBA_BUILD_ENV}
            $<TARGET_FILE:kolba_langgen> ${kolba_lang_file}
    DEPENDS kolba_langgen
    COMMENT "Writing Lang/language.en"
    VERBATIM)
  add_custom_target(kolba_lang ALL DEPENDS ${kolba_lang_file})
  install(FILES ${kolba_lang_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/kolba/Lang)
endif()

# Translations shipped beside the English file.
file(GLOB kolba_translations ${CMAKE_CURRENT_LIST_DIR}/lang/language.*)
foreach(t ${kolba_translations})
  get_filename_component(tname ${t} NAME)
  configure_file(${t} ${PROJECT_BINARY_DIR}/src/app/Lang/${tname} COPYONLY)
endforeach()
if(kolba_translations AND NOT KOLBA_FUZZ)
  install(FILES ${kolba_translations} DESTINATION ${CMAKE_INSTALL_DATADIR}/kolba/Lang)
endif()
