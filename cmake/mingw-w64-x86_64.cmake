# Cross-compiles for Windows x86-64 with Debian's mingw-w64 compilers.
#
# The -posix compilers use winpthreads, which std::thread and std::mutex need.
# Executables are linked statically (libgcc, libstdc++, winpthreads, zlib,
# OpenSSL, SQLite), so that they need only Windows' own DLLs; wine runs them
# for test discovery and for ctest.
#
# The libraries that Debian does not package for mingw-w64 come from
# scripts/build-windows-deps, which prints the folder to give as
# TRELMOVANE_WINDOWS_DEPS (a cache variable, or an environment variable):
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DTRELMOVANE_WINDOWS_DEPS="$(scripts/build-windows-deps)"

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRELMOVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELMOVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELMOVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELMOVANE_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Try-compile projects read this file again, with only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRELMOVANE_WINDOWS_DEPS)
if(NOT TRELMOVANE_WINDOWS_DEPS AND DEFINED ENV{TRELMOVANE_WINDOWS_DEPS})
  set(TRELMOVANE_WINDOWS_DEPS "$ENV{TRELMOVANE_WINDOWS_DEPS}")
endif()

# Libraries, headers and CMake packages come from the mingw-w64 system folder
# (zlib) and the dependency prefix only, never from the build machine;
# programs come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TRELMOVANE_MINGW_TRIPLE} ${TRELMOVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, where a project asks it, reads the .pc files of the same folders.
set(TRELMOVANE_PKG_CONFIG_LIBDIR /usr/${TRELMOVANE_MINGW_TRIPLE}/lib/pkgconfig)
foreach(prefix IN LISTS TRELMOVANE_WINDOWS_DEPS)
  list(APPEND TRELMOVANE_PKG_CONFIG_LIBDIR ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" TRELMOVANE_PKG_CONFIG_LIBDIR "${TRELMOVANE_PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_LIBDIR} "${TRELMOVANE_PKG_CONFIG_LIBDIR}")

# FindZLIB and FindOpenSSL take the import libraries of DLLs unless told
# otherwise; static OpenSSL also brings the Windows libraries it needs.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# Wine's prefix (its C: drive and registry) is kept in the build folder, the
# same for test discovery and ctest as for `make test-windows`, never in the
# home folder.
find_program(TRELMOVANE_WINE wine)
if(TRELMOVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${TRELMOVANE_WINE})
endif()
