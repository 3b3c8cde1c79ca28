# Photo preparation, fade frames and JPEG encoding; pixman as the yardstick for the fade.
pkg_check_modules(PIXMAN_FOR_BENCH REQUIRED IMPORTED_TARGET pixman-1)
photoscr_bench(images_bench
  SOURCES images_bench.cpp
  DEPS photoscr_slideshow PkgConfig::PIXMAN_FOR_BENCH)
