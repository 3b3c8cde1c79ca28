# cmake -DLIST=<resources.txt> -DOUTPUT=<file.cpp> -P embed_resources.cmake
# Writes a C++ file holding every listed resource file as a byte array and a table of them.
get_filename_component(dir "${LIST}" DIRECTORY)
file(STRINGS "${LIST}" lines)
set(arrays "")
set(table "")
set(n 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  string(REGEX MATCH "^([0-9]+)[ \t]+([A-Za-z0-9_]+)[ \t]+([^ \t]+)[ \t]*([a-z]*)[ \t]*$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "resources.txt: cannot read line '${line}'")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  set(file "${dir}/${CMAKE_MATCH_3}")
  set(language "${CMAKE_MATCH_4}")
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t kData${n}[] = {\n${bytes}};\n")
  string(APPEND table "    {${id}, \"${type}\", \"${language}\", kData${n}, sizeof kData${n}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from resources/resources.txt; do not edit.
#include \"resources/resource_table.h\"

namespace resources::embedded {
namespace {
${arrays}}  // namespace

const Entry kEntries[] = {
${table}};
const std::size_t kEntryCount = ${n};

}  // namespace resources::embedded
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
