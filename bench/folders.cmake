# How long a folder of 100 000 files keeps the first photo of a folder walk waiting,
# against a plain listing of the same folder.
if(NOT WIN32)
  photoscr_bench(folder_walk_bench SOURCES folder_walk_bench.cpp DEPS photoscr_sources)
endif()
