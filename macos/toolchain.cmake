# Cross-compiles the macOS program on Linux with Zig's clang and linker for one
# architecture, TONVIRA_MACOS_ARCH (x86_64 or arm64), against the tree that
# macos/build.sh lays out in TONVIRA_MACOS_ROOT: a compiler wrapper per
# architecture in bin/, and in sysroot/ text stubs of the system libraries and
# the headers of nlohmann/json and ICU, placed as on a Mac.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${TONVIRA_MACOS_ARCH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONVIRA_MACOS_ARCH TONVIRA_MACOS_ROOT)

set(CMAKE_CXX_COMPILER ${TONVIRA_MACOS_ROOT}/bin/c++-${TONVIRA_MACOS_ARCH})
# The compiler is known, so CMake need not link a program to find out what it
# is, and configure-time checks compile without linking: each such link would
# build Zig's C++ library once more, unoptimised, for nothing.
set(CMAKE_CXX_COMPILER_ID Clang)
set(CMAKE_CXX_COMPILER_VERSION 16.0.1)
set(CMAKE_CXX_COMPILER_FRONTEND_VARIANT GNU)
set(CMAKE_CXX_STANDARD_COMPUTED_DEFAULT 17)
set(CMAKE_CXX_EXTENSIONS_COMPUTED_DEFAULT ON)
set(CMAKE_CXX_COMPILE_FEATURES cxx_std_98 cxx_std_11 cxx_std_14 cxx_std_17 cxx_std_20)
set(CMAKE_CXX_COMPILER_ID_RUN TRUE)
set(CMAKE_CXX_COMPILER_FORCED TRUE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")

# Libraries, headers and packages come from the stand-in system tree only.
set(CMAKE_FIND_ROOT_PATH ${TONVIRA_MACOS_ROOT}/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
