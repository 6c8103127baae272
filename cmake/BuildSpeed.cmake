# What keeps a cold build of the whole tree short on a two-core machine, and a second build of
# the same tree (another clone, CI) served from the compiler cache:
# - the compiler cache, with the settings it needs for precompiled headers and relocated trees;
# - a fast linker: the test binaries are large Debug executables, and the system linker spent
#   over a minute on the largest one;
# - precompiled headers: one for every library of src/ and one for every test binary (see
#   quorvia_precompile in QuorviaLayer.cmake), instead of one per target;
# - line-table debug information unless asked for more.

# ccache: the settings its manual gives for precompiled headers (the header is included with
# -include, its macros and time stamps are not part of the key), paths below the source folder
# rewritten relative (a clone in another folder hashes the same), and the working folder left
# out of the key of a debug compile. Set in the launcher itself, so no user configuration is
# needed and a user's own ccache.conf keeps its other settings.
find_program(CCACHE_PROGRAM ccache)
option(QUORVIA_USE_CCACHE "Compile through ccache when it is installed" ON)
if(CCACHE_PROGRAM AND QUORVIA_USE_CCACHE)
  find_program(QUORVIA_ENV_PROGRAM env REQUIRED)
  set(QUORVIA_COMPILER_LAUNCHER
    "${QUORVIA_ENV_PROGRAM}"
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    "CCACHE_NOHASHDIR=1"
    "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVIA_COMPILER_LAUNCHER})
else()
  set(CCACHE_PROGRAM "")
endif()

# The linker: mold, else lld, else the compiler's default.
option(QUORVIA_FAST_LINKER "Link with mold or lld when installed" ON)
if(QUORVIA_FAST_LINKER AND NOT WIN32)
  find_program(QUORVIA_MOLD mold)
  find_program(QUORVIA_LLD ld.lld)
  if(QUORVIA_MOLD)
    add_link_options(-fuse-ld=mold)
  elseif(QUORVIA_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Debug information: line tables by default (backtraces and a debugger's stepping keep file
# and line), which compiles about a fifth faster and writes far smaller objects than full
# information; "full" for a debugger's view of variables.
set(QUORVIA_DEBUG_INFO "lines" CACHE STRING "Debug information of a Debug build: lines or full")
set_property(CACHE QUORVIA_DEBUG_INFO PROPERTY STRINGS lines full)
if(QUORVIA_DEBUG_INFO STREQUAL "lines")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
elseif(QUORVIA_DEBUG_INFO STREQUAL "full")
  set(CMAKE_CXX_FLAGS_DEBUG "-g")
else()
  message(FATAL_ERROR "QUORVIA_DEBUG_INFO is lines or full, not ${QUORVIA_DEBUG_INFO}")
endif()

# QtTest's compile definitions name each target's source and binary folders (for
# QFINDTESTDATA, which the tests do not use): absolute paths on the compile line, which would
# make every test file of another clone a cache miss. The tests take their folders from a
# generated header instead (tests/support/TestPaths.h.in).
function(quorvia_drop_qttest_folder_definitions)
  if(TARGET Qt6::Test)
    get_target_property(definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${definitions}")
  endif()
endfunction()
