# Texts and language files, the About box and the shell utilities.
if(TARGET kolba_shell AND EXISTS ${PROJECT_SOURCE_DIR}/src/shell/uLocalization.cpp)
  foreach(t test_localization test_shellutils test_guide)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
      kolba_add_test(NAME ${t} LABEL unit QAPP
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp ${CMAKE_CURRENT_LIST_DIR}/LocalizationSupport.h
        LIBS kolba_shell)
      if(TARGET ${t})
        target_compile_definitions(${t} PRIVATE KOLBA_FILE_VERSION="${KOLBA_FILE_VERSION}")
      endif()
    endif()
  endforeach()
endif()
if(TARGET test_localization)
  target_link_libraries(test_localization PRIVATE Qt6::Test)
endif()
