# Every outside library the client builds against, gathered behind one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SDL2 REQUIRED)
# Xlib itself, to notice a lost display connection under SDL (Debian's libx11-dev).
find_package(X11 REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(Freetype REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
# The reference decoders of outside pictures and Vorbis sound.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
# The voice codec.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)

# stb only encodes PNG (stb_image_write); decoding is the reference libraries'.
find_path(STB_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb REQUIRED)
# The mesh simplifier for levels of detail (Debian's libmeshoptimizer-dev).
find_path(MESHOPT_INCLUDE_DIR meshoptimizer.h REQUIRED)
find_library(MESHOPT_LIBRARY meshoptimizer REQUIRED)
# The software decoder of ASTC pictures for renderers without ASTC (Debian's libastcenc-dev; its
# header lies in the system's include folder).
find_library(ASTCENC_LIBRARY astcenc REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/lazy_libs.cmake)

add_library(kiv_deps INTERFACE)
target_include_directories(kiv_deps INTERFACE ${STB_INCLUDE_DIR} ${MESHOPT_INCLUDE_DIR})
target_compile_definitions(kiv_deps INTERFACE BOOST_BEAST_USE_STD_STRING_VIEW BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(kiv_deps INTERFACE
  Threads::Threads ZLIB::ZLIB CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Boost::headers
  nlohmann_json::nlohmann_json kiv_window_libs Freetype::Freetype
  PkgConfig::ZSTD PkgConfig::WEBP PkgConfig::HARFBUZZ PkgConfig::BULLET PkgConfig::MPG123
  PkgConfig::TURBOJPEG PkgConfig::PNG PkgConfig::VORBISFILE PkgConfig::OPUS ${MESHOPT_LIBRARY} ${ASTCENC_LIBRARY})
