# Feed parsing speed of our reader against expat on the same bytes.
pkg_check_modules(EXPAT IMPORTED_TARGET expat)
if(EXPAT_FOUND)
  photoscr_bench(xml_parse_bench SOURCES xml_parse_bench.cpp DEPS photoscr_xml PkgConfig::EXPAT)
endif()
