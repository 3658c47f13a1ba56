# Compiles a one-line file that includes HEADER with the include path of a
# library (INCLUDES, its compile line's include folders) and checks the
# outcome against EXPECT: "builds", or "fails" -- and then for the one reason
# that counts, the header not being found.
#
#   cmake -DCXX=... -DINCLUDES="a|b" -DHEADER=framework/app.h -DEXPECT=fails
#         -DWORK=folder -P include_direction.cmake
foreach(required CXX HEADER EXPECT WORK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
string(MAKE_C_IDENTIFIER "${HEADER}" probe_name)
set(probe ${WORK}/${probe_name}.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" folders "${INCLUDES}")
set(flags)
foreach(folder ${folders})
  list(APPEND flags "-I${folder}")
endforeach()
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${probe}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "#include \"${HEADER}\" should build here and does not:\n${output}")
  endif()
elseif(EXPECT STREQUAL "fails")
  if(result EQUAL 0)
    message(FATAL_ERROR "#include \"${HEADER}\" builds here: the include path reaches a folder it must not")
  endif()
  string(FIND "${output}" "${HEADER}: No such file" not_found)
  if(not_found LESS 0)
    message(FATAL_ERROR "#include \"${HEADER}\" fails here, but not because the header is out of reach:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be builds or fails: ${EXPECT}")
endif()
message(STATUS "#include \"${HEADER}\" ${EXPECT}, as it should")
