# The Qt-free Win32 layer (src/platform/windows/win32) compiled by mingw-w64 and tested under
# Wine: a project of its own (tests/platform/windows/win32) built as part of this build and
# run as the CTest entry windows.Win32LayerTest. Without the compiler or Wine the entry is
# reported as not run, never as passed.
set(QUORVIA_WIN32_TEST "windows.Win32LayerTest")
set(QUORVIA_WIN32_TEST_DIR "${PROJECT_SOURCE_DIR}/tests/platform/windows/win32")
find_program(QUORVIA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUORVIA_WINE wine)
find_program(QUORVIA_WINESERVER wineserver)

if(WIN32)
  set(QUORVIA_WIN32_NOT_RUN "on a Windows host the layer is built into the client; its tests run under Wine on Linux")
elseif(NOT QUORVIA_MINGW_CXX OR NOT QUORVIA_WINE OR NOT QUORVIA_WINESERVER)
  set(QUORVIA_WIN32_NOT_RUN "needs x86_64-w64-mingw32-g++-posix and wine (scripts/install-deps.sh installs both)")
endif()

if(DEFINED QUORVIA_WIN32_NOT_RUN)
  message(STATUS "${QUORVIA_WIN32_TEST} not run: ${QUORVIA_WIN32_NOT_RUN}")
  add_test(NAME ${QUORVIA_WIN32_TEST}
    COMMAND bash "${QUORVIA_WIN32_TEST_DIR}/run-under-wine.sh" --not-run "${QUORVIA_WIN32_NOT_RUN}")
else()
  include(ExternalProject)
  set(win32_build "${CMAKE_CURRENT_BINARY_DIR}/win32-layer")
  # The by-path file act check reads the layer's objects from there.
  set(QUORVIA_WIN32_BUILD_DIR "${win32_build}" CACHE INTERNAL "The mingw-w64 build of the Win32 layer")
  set(win32_launcher "")
  if(CCACHE_PROGRAM)
    set(win32_launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}")
  endif()
  ExternalProject_Add(quorvia_win32_layer_tests
    SOURCE_DIR "${QUORVIA_WIN32_TEST_DIR}"
    BINARY_DIR "${win32_build}"
    CMAKE_ARGS
      "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/MingwW64Toolchain.cmake"
      "-DQUORVIA_MINGW_CXX=${QUORVIA_MINGW_CXX}"
      "-DQUORVIA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "-DQUORVIA_WARNINGS_AS_ERRORS=${QUORVIA_WARNINGS_AS_ERRORS}"
      "-DCMAKE_BUILD_TYPE=Debug"
      ${win32_launcher}
    # Two jobs: the surrounding build runs its own beside these.
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${win32_build}" --parallel 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    # Its compiler lines go to log files beside it, shown when a step fails.
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  add_test(NAME ${QUORVIA_WIN32_TEST}
    COMMAND bash "${QUORVIA_WIN32_TEST_DIR}/run-under-wine.sh"
            "${win32_build}/win32_layer_tests.exe" "${win32_build}/wine-prefix")
  set_tests_properties(${QUORVIA_WIN32_TEST} PROPERTIES
    ENVIRONMENT "QUORVIA_WINE=${QUORVIA_WINE};QUORVIA_WINESERVER=${QUORVIA_WINESERVER}")
endif()
set_tests_properties(${QUORVIA_WIN32_TEST} PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 400
  LABELS "integration;windows")
