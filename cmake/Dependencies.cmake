# Every third-party library, found once, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
# The player's sound: the sound server's own threaded client (the app only).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

if(PLUMOX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# Qt for the desktop application and the playback controller (QtCore only).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

# The media libraries in one target, for the library and for tests and
# benchmarks that build fixtures or compare against them directly.
add_library(plumox_media_libs INTERFACE)
target_link_libraries(plumox_media_libs INTERFACE
  PkgConfig::VIPS PkgConfig::WEBP PkgConfig::LCMS2 PkgConfig::HEIF PkgConfig::OPENJPEG
  PkgConfig::EXIV2 PkgConfig::CAIRO PkgConfig::FFMPEG)
