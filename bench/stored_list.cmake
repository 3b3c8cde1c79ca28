# A stored list of 100 000 cached photos at the storage's start, against the default
# list's twelve: time and heap per photo.
if(NOT WIN32)
  photoscr_bench(stored_list_bench SOURCES stored_list_bench.cpp DEPS photoscr_catalogue photoscr_settings)
endif()
