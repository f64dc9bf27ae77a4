# The OCR language data: the folder "tessdata" is a link to Debian's traineddata folder,
# beside the program in the build (`make run`, tests) and in the data folder
# (<prefix>/share/kolba, beside Lang) when installed.
find_path(KOLBA_TESSDATA_DIR eng.traineddata
  PATHS /usr/share/tesseract-ocr/5/tessdata /usr/share/tesseract-ocr/4.00/tessdata /usr/share/tessdata
  NO_DEFAULT_PATH)
if(KOLBA_TESSDATA_DIR)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/src/app)
  if(NOT EXISTS ${PROJECT_BINARY_DIR}/src/app/tessdata)
    file(CREATE_LINK ${KOLBA_TESSDATA_DIR} ${PROJECT_BINARY_DIR}/src/app/tessdata SYMBOLIC)
  endif()
  install(CODE "
    set(_datadir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kolba\")
    set(_link \"\${_datadir}/tessdata\")
    if(NOT EXISTS \"\${_link}\" AND NOT IS_SYMLINK \"\${_link}\")
      file(MAKE_DIRECTORY \"\${_datadir}\")
      file(CREATE_LINK \"${KOLBA_TESSDATA_DIR}\" \"\${_link}\" SYMBOLIC)
      message(STATUS \"Linking: \${_link} -> ${KOLBA_TESSDATA_DIR}\")
    endif()
    # In the manifest, so that the uninstallation removes the link too.
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_link}\")")
else()
  message(WARNING "No Tesseract language data found: text recognition needs tesseract-ocr-eng")
endif()
