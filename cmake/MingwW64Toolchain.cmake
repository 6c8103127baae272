# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, whose C++
# runtime has std::thread and std::mutex). Used for the Qt-free Win32 layer and its tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT QUORVIA_MINGW_CXX)
  set(QUORVIA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
endif()
set(CMAKE_CXX_COMPILER "${QUORVIA_MINGW_CXX}")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
