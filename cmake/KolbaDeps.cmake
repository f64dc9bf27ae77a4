# Third-party libraries, all from Debian packages.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network PrintSupport Svg Test DBus)
set(CMAKE_AUTOMOC ON)
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
# the viewer's bands of huge pages
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(POPPLER_QT6 REQUIRED IMPORTED_TARGET poppler-qt6)
# Poppler's own renderer, for pages written as they are rendered (libpoppler-private-dev).
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler)
find_path(POPPLER_SPLASH_INCLUDE_DIR SplashOutputDev.h PATHS ${POPPLER_INCLUDE_DIRS} REQUIRED)
find_package(Cups REQUIRED)
# logind's session records (sd-login), for the displays of a user's sessions.
pkg_check_modules(KOLBA_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_library(CUPSIMAGE_LIBRARY cupsimage REQUIRED)

# FreeImage ships no CMake or pkg-config files.
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
set_target_properties(FreeImage::FreeImage PROPERTIES
  IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})

if(KOLBA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KOLBA_BENCH AND NOT KOLBA_SANITIZE AND NOT KOLBA_FUZZ)
  find_package(benchmark REQUIRED)
endif()
# The OCR engine and its image library.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
