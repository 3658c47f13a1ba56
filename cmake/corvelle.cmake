# Shared build rules: warnings, sanitizers, and the helpers that turn a folder
# into a library, a test program, a tool, a benchmark or a fuzz target.

find_package(PkgConfig REQUIRED)

add_library(corvelle_options INTERFACE)
target_compile_options(corvelle_options INTERFACE -Wall -Wextra)
# Headers are included by their folder: "framework/app.h" (src/), "config/..."
# (the top folder, and the generated settings).
target_include_directories(corvelle_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
if(CORVELLE_SANITIZE)
  target_compile_options(corvelle_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(corvelle_options INTERFACE -fsanitize=address,undefined)
endif()
# The sanitizer build runs every test that needs no web engine: the tests of
# the gtk layer and those that start the engine (or the whole program with it)
# stay in the normal build.
set(CORVELLE_SANITIZE_TEST_EXCLUDE
  "/gtk_[^/]*$|_gtk_test\\.cpp$|_e2e_test\\.cpp$|_engine_test\\.cpp$|_webkit_test\\.cpp$|/probe_sockets_test\\.cpp$"
  CACHE STRING "Regular expression of the test sources left out of the sanitizer build")
if(CORVELLE_FUZZ)
  target_compile_options(corvelle_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(corvelle_options INTERFACE -fsanitize=address,undefined)
endif()

# Every project library, so that tools, tests and benchmarks can link them all.
add_library(corvelle_all INTERFACE)

# corvelle_library(NAME name [SOURCES_DIR dir] [DEPS target...] [EXCLUDE file...])
# Builds the .cpp files of the calling folder (not its subfolders), but those
# named in EXCLUDE, into the static library corvelle_<name>.
function(corvelle_library)
  cmake_parse_arguments(ARG "" "NAME;SOURCES_DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_SOURCES_DIR)
    set(ARG_SOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_SOURCES_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${ARG_SOURCES_DIR}/${excluded})
  endforeach()
  set(target corvelle_${ARG_NAME})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC corvelle_options ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE corvelle_options ${ARG_DEPS})
  endif()
  target_link_libraries(corvelle_all INTERFACE ${target})
endfunction()

# corvelle_test_folder(folder [LABELS label...]): tests/<folder>/*.cpp become
# one GoogleTest program, test_<folder>, run through CTest.
function(corvelle_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LABELS;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(WIN32)
    # The gtk layer's tests are not part of the Windows build, nor those
    # that CORVELLE_WIN_TEST_EXCLUDE names (cmake/win32.cmake).
    list(FILTER sources EXCLUDE REGEX "/gtk_[^/]*$|_gtk_test\\.cpp$")
    if(CORVELLE_WIN_TEST_EXCLUDE)
      list(FILTER sources EXCLUDE REGEX "${CORVELLE_WIN_TEST_EXCLUDE}")
    endif()
  endif()
  if(CORVELLE_SANITIZE AND CORVELLE_SANITIZE_TEST_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${CORVELLE_SANITIZE_TEST_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE corvelle_all corvelle_test_support GTest::gtest GTest::gmock GTest::gtest_main ${ARG_DEPS})
  target_compile_definitions(${target} PRIVATE
    CORVELLE_WPT_DIR="${CORVELLE_SHARED_DIR}/testdata/wpt"
    CORVELLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVELLE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${folder};${ARG_LABELS}"
    ${CORVELLE_TEST_PROPERTIES_${folder}})
endfunction()
