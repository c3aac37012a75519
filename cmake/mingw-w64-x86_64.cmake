# Cross-builds for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#     cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake \
#         -DSTRENUM_SHAPELIB_SOURCE=<Shapelib sources>
# The posix flavour of the compilers gives std::thread and friends through winpthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: libgcc, libstdc++ and winpthread linked in, so that the .exe
# needs only the DLLs every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Built programs run under Wine here (tests, test discovery), when it is installed.
find_program(STRENUM_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(STRENUM_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${STRENUM_WINE64})
endif()
