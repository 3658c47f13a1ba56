# Cross-compiling for Windows x64 with Debian's mingw-w64 (the posix thread
# model, so that std::thread and std::mutex are there):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The runtime is linked statically (no libgcc/libstdc++/winpthread DLLs to
# ship). The third-party libraries for the target (cmake/win-deps.sh) come
# from CORVELLE_WIN_DEPS (a cache variable or the environment; ./dev passes
# its cache outside the clone), else from build-win/deps. Programs
# run under wine (cmake/wine-run.sh) when CMake runs them itself: test
# discovery and CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVELLE_WIN_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVELLE_WIN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVELLE_WIN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVELLE_WIN_TRIPLET}-windres)
set(CMAKE_AR ${CORVELLE_WIN_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CORVELLE_WIN_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT CORVELLE_WIN_DEPS)
  if(DEFINED ENV{CORVELLE_WIN_DEPS})
    set(CORVELLE_WIN_DEPS "$ENV{CORVELLE_WIN_DEPS}")
  else()
    set(CORVELLE_WIN_DEPS "${CMAKE_BINARY_DIR}/deps")
  endif()
endif()
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVELLE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH ${CORVELLE_WIN_DEPS} /usr/${CORVELLE_WIN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks at the target's libraries only, and always for static
# linking (their private libraries and flags included).
set(ENV{PKG_CONFIG_LIBDIR} "${CORVELLE_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/win-pkg-config.sh" CACHE FILEPATH "")

# Header-only libraries (Asio, nlohmann-json) are linked into deps/include.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${CORVELLE_WIN_DEPS}/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CORVELLE_WIN_DEPS}/include)

# Windows 10 APIs; Unicode (W) entry points by default; no min/max macros
# from windows.h.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DNOMINMAX")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The program's wide-character entry (wWinMain/wmain) needs -municode; the
# test programs keep the narrow main of GoogleTest, so it is not global:
#   target_link_options(corvelle PRIVATE ${CORVELLE_WIN_PROGRAM_LINK_OPTIONS})
set(CORVELLE_WIN_PROGRAM_LINK_OPTIONS -municode)

# The wine prefix is the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
