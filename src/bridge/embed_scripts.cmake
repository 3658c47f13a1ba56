# Turns the page scripts (*.js) into C++ string constants, run at build time:
#
#   cmake -DOUTPUT_DIR=dir -DSCRIPTS="a.js;b.js" -P embed_scripts.cmake
#
# writes OUTPUT_DIR/embedded_scripts.h and .cpp: for each file name.js the
# constant corvelle::bridge::scripts::NAME_JS (std::string_view, the file's
# bytes). A line "/* embed FILE */" (FILE relative to the scripts' folder,
# such as shared/uncurry.js) stands for that file's text, indented as the line
# is: code that several scripts need is written once, and each script still
# gets its own copy in its own scope. The text goes into a raw string literal,
# so it must not hold the literal's closing sequence.
set(delimiter "corvelle_js")
set(header "// Generated from src/bridge/scripts/*.js by embed_scripts.cmake. Do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace corvelle::bridge::scripts {\n\n")
set(source "// Generated from src/bridge/scripts/*.js by embed_scripts.cmake. Do not edit.\n#include \"bridge/embedded_scripts.h\"\n\nnamespace corvelle::bridge::scripts {\n\n")
foreach(script IN LISTS SCRIPTS)
  get_filename_component(name "${script}" NAME_WE)
  string(TOUPPER "${name}_JS" constant)
  file(READ "${script}" text)
  get_filename_component(folder "${script}" DIRECTORY)
  string(REGEX MATCHALL "[ ]*/\\* embed [A-Za-z0-9_./]+ \\*/" embeds "${text}")
  foreach(embed IN LISTS embeds)
    string(REGEX REPLACE "^([ ]*)/\\* embed ([A-Za-z0-9_./]+) \\*/$" "\\1" indent "${embed}")
    string(REGEX REPLACE "^([ ]*)/\\* embed ([A-Za-z0-9_./]+) \\*/$" "\\2" embedded "${embed}")
    if(NOT EXISTS "${folder}/${embedded}")
      message(FATAL_ERROR "${script} embeds ${embedded}, which is not in ${folder}")
    endif()
    file(READ "${folder}/${embedded}" part)
    string(REGEX REPLACE "\n$" "" part "${part}")
    string(REPLACE "\n" "\n${indent}" part "${part}")
    string(REPLACE "${embed}" "${indent}${part}" text "${text}")
  endforeach()
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${script} holds the sequence that ends its string literal")
  endif()
  string(APPEND header "// ${name}.js\nextern const std::string_view ${constant};\n")
  string(APPEND source "const std::string_view ${constant} = R\"${delimiter}(${text})${delimiter}\";\n\n")
endforeach()
string(APPEND header "\n}  // namespace corvelle::bridge::scripts\n")
string(APPEND source "}  // namespace corvelle::bridge::scripts\n")
# Written only when changed, so that nothing rebuilds for nothing.
foreach(kind h cpp)
  if(kind STREQUAL "h")
    set(content "${header}")
  else()
    set(content "${source}")
  endif()
  set(path "${OUTPUT_DIR}/embedded_scripts.${kind}")
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endforeach()
