# Turns the page scripts (*.js) into C++ string constants, run at build time:
#
#   cmake -DOUTPUT_DIR=dir -DSCRIPTS="a.js;b.js" -P embed_scripts.cmake
#
# writes OUTPUT_DIR/embedded_scripts.h and .cpp: for each file name.js the
# constant corvelle::bridge::scripts::NAME_JS (std::string_view, the file's
# bytes). The text goes into a raw string literal, so it must not hold the
# literal's closing sequence.
set(delimiter "corvelle_js")
set(header "// Generated from src/bridge/scripts/*.js by embed_scripts.cmake. Do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace corvelle::bridge::scripts {\n\n")
set(source "// Generated from src/bridge/scripts/*.js by embed_scripts.cmake. Do not edit.\n#include \"bridge/embedded_scripts.h\"\n\nnamespace corvelle::bridge::scripts {\n\n")
foreach(script IN LISTS SCRIPTS)
  get_filename_component(name "${script}" NAME_WE)
  string(TOUPPER "${name}_JS" constant)
  file(READ "${script}" text)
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
