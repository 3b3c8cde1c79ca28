# Download speed of the local photo service, so tests of big photos stay quick.
if(TARGET photoscr_test_support)
  photoscr_bench(photo_service_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/photo_service_bench.cpp
    DEPS photoscr_test_support)
  target_include_directories(photo_service_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
