# Settings of the Windows cross build (cmake/mingw-w64.cmake).

# Everything is linked statically: a library that pkg-config names with -l
# (pthread, z) is its static archive, not the import library of its DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The test folders of the Windows build (tests/CMakeLists.txt). Plain
# variables, not cache entries, so that a build folder made before a change
# of the lists follows it.
set(CORVELLE_WIN_TEST_FOLDERS support updater services win32)
# Test sources left out of the Windows build (a regular expression):
# - the updater's tests that need the local HTTPS update server, its proxy and
#   the signer (Python and minisign processes beside the test);
# - the services' tests that drive the gtk layer's programs (instance-shell,
#   the real web engine); the services' other tests run on the fake layer,
#   and so the Windows branches of the shared code (the window-state file's
#   replacement, for one) run under wine.
set(CORVELLE_WIN_TEST_EXCLUDE
  "/updater/(download_install|flow|https_client|query)_test\\.cpp$|/services/instance_[^/]*_test\\.cpp$")

# The support tests read the minisign keys and signatures that CTest makes
# first (tests/CMakeLists.txt).
set(CORVELLE_TEST_PROPERTIES_support FIXTURES_REQUIRED minisign_fixture)

if(NOT CORVELLE_TESTS)
  return()
endif()

# GoogleTest has no build for the target among the packages, so it is built
# here from its source (Debian's googletest package is that source).
set(CORVELLE_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest sources for the Windows build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${CORVELLE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own aliases are GTest::gtest, GTest::gtest_main and GMock::gmock...;
# the test rules link GTest::gmock.
foreach(gtest_target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${gtest_target})
    add_library(GTest::${gtest_target} ALIAS ${gtest_target})
  endif()
endforeach()

# Test programs are listed under wine when CTest runs, not while building:
# the build itself needs no wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

