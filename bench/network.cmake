# The download worker: Stop latency during a stall, big-photo throughput against
# the curl tool, and the memory a download adds.
if(TARGET photoscr_test_support)
  photoscr_bench(network_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/network_bench.cpp
    DEPS photoscr_network photoscr_test_support)
  target_include_directories(network_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
