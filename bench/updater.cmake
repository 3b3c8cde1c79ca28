# What one updater call costs the slideshow: with the updater, without it, without a bus.
photoscr_bench(updater_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/updater_bench.cpp
  DEPS photoscr_environment photoscr_test_support_tempdir photoscr_test_support_fake_updater)
target_include_directories(updater_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
