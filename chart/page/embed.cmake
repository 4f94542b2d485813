# Turns the page's files into a C++ source of byte strings, so that the
# program serves them without a file to install. Run at build time:
#   cmake -DOUTPUT=FILE.cpp -DSOURCE_DIR=DIR -DFILES=PATH=NAME,PATH=NAME... -P embed.cmake
# Each entry names the path it is served at and the file in DIR; the file's
# ending gives its content type.
# The entity tag of each is a hash of its bytes, so a new version of a file
# gets a new tag and a browser that asks again gets it.

set(out "// Made by chart/page/embed.cmake from the files in chart/page/; not to be edited.\n")
string(APPEND out "#include \"chart/page_files.h\"\n\nnamespace chart {\n\nnamespace {\n\n")
set(table "")
set(index 0)
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
string(REPLACE "," ";" entries "${FILES}")
foreach(entry IN LISTS entries)
  string(REPLACE "=" ";" fields "${entry}")
  list(GET fields 0 path)
  list(GET fields 1 name)
  set(source "${SOURCE_DIR}/${name}")
  string(REGEX REPLACE "^.*\\." "" ending "${name}")
  set(type "${types_${ending}}")
  if(NOT type)
    message(FATAL_ERROR "embed.cmake: no content type for ${name}")
  endif()
  file(READ "${source}" hex HEX)
  file(SHA256 "${source}" hash)
  string(SUBSTRING "${hash}" 0 32 hash)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  # 40 bytes a line, each as \xNN (so no escape runs into the next).
  set(escaped "")
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 80 line)
    string(REGEX REPLACE "(..)" "\\\\x\\1" line "${line}")
    string(APPEND escaped "\n    \"${line}\"")
    math(EXPR at "${at} + 80")
  endwhile()
  if(escaped STREQUAL "")
    set(escaped " \"\"")
  endif()
  string(APPEND out "// ${path}: chart/page/${name}\nconstexpr char File${index}[] =${escaped};\n\n")
  string(APPEND table "    {\"${path}\", \"${type}\", \"\\\"${hash}\\\"\", {File${index}, ${bytes}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "constexpr PageFile Files[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND out "std::span<const PageFile> PageFiles()\n{\n    return Files;\n}\n\n}  // namespace chart\n")

# Written only when it changes, so that nothing is rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
