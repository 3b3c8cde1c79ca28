# Photo preparation, fade frames and JPEG encoding; pixman as the yardstick for the fade.
pkg_check_modules(PIXMAN_FOR_BENCH REQUIRED IMPORTED_TARGET pixman-1)
# zlib makes the large well-formed PNG of the memory figures.
pkg_check_modules(ZLIB_FOR_BENCH REQUIRED IMPORTED_TARGET zlib)
# libjpeg writes the progressive photos of the memory figures.
pkg_check_modules(JPEG_FOR_BENCH REQUIRED IMPORTED_TARGET libjpeg)
photoscr_bench(images_bench
  SOURCES images_bench.cpp
  DEPS photoscr_slideshow PkgConfig::PIXMAN_FOR_BENCH PkgConfig::ZLIB_FOR_BENCH PkgConfig::JPEG_FOR_BENCH)
