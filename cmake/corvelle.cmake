# Shared build rules: warnings, sanitizers, and the helpers that turn a folder
# into a library, a test program, a tool, a benchmark or a fuzz target.

find_package(PkgConfig REQUIRED)

add_library(corvelle_options INTERFACE)
target_compile_options(corvelle_options INTERFACE -Wall -Wextra)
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

# Include paths follow the dependencies: a library sees the headers of its own
# folder and those of the libraries it links (and they of theirs), and no
# others, so that an include against the direction of the layers does not
# build. Headers are included by their folder ("framework/app.h",
# "platform/gtk/gtk_platform.h"); each folder's headers are reached through a
# header root of its own in the build tree, a folder that holds links to that
# folder's headers only (not to those of its subfolders, which are libraries of
# their own).
#
# corvelle_header_root(VAR folder [EXTRA header...]): makes the header root of
# `folder` (a folder of the source tree, relative to src/ or, outside it, to
# the top: "framework", "platform/gtk", "config") and sets VAR to it. EXTRA
# names headers of the build tree (generated ones) that join it. The links are
# made when CMake runs; the glob is checked at every build, so a new header
# joins at once.
function(corvelle_header_root var folder)
  cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/${folder})
    set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  else()
    set(dir ${CMAKE_SOURCE_DIR}/${folder})
  endif()
  string(REPLACE "/" "+" key "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include/${key})
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${headers} ${ARG_EXTRA})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# The folder of the calling CMakeLists.txt as headers name it.
function(corvelle_current_folder var)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^\\.\\./")
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(${var} ${folder} PARENT_SCOPE)
endfunction()

# corvelle_library(NAME name [DEPS target...] [EXCLUDE file...] [HEADERS header...])
# Builds the .cpp files of the calling folder (not its subfolders), but those
# named in EXCLUDE, into the static library corvelle_<name>, which sees the
# folder's headers (and the generated HEADERS) and those of DEPS: DEPS names
# every project library whose headers the folder includes.
function(corvelle_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;EXCLUDE;HEADERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  corvelle_current_folder(folder)
  corvelle_header_root(root ${folder} EXTRA ${ARG_HEADERS})
  set(target corvelle_${ARG_NAME})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC corvelle_options ${ARG_DEPS})
    target_include_directories(${target} PUBLIC ${root})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE corvelle_options ${ARG_DEPS})
    target_include_directories(${target} INTERFACE ${root})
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
