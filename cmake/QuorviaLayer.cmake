# One static library per layer of src/, linked in layer order. A layer names the layers right
# below it in DEPENDS; what it does not name it cannot call, and the include check below turns
# a header included the wrong way into a build error as well.

# The flags every target of ours carries, the stand-in engines included.
add_library(quorvia_flags INTERFACE)
# Records are aggregates built with designated initializers; fields left out take their defaults.
target_compile_options(quorvia_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# On by default, so that every build folder (the run command's, the test command's, CI's) has
# the same compile lines and one build serves both README commands.
option(QUORVIA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ON)
if(QUORVIA_WARNINGS_AS_ERRORS)
  target_compile_options(quorvia_flags INTERFACE -Werror)
endif()

# Precompiled headers of the heavy third-party headers that most translation units include (Qt
# Core, QCoro, nlohmann, the standard library): one header compiled once for every library of
# src/ (the base layer's, reused by the others) and one for every test binary (the test
# support's, reused by each binary), instead of one per target. A header of ours never goes in:
# a change to it would rebuild every file.
option(QUORVIA_PRECOMPILED_HEADERS "Precompile the Qt, QCoro and nlohmann headers" ON)
set(QUORVIA_PCH_HEADERS
  <QObject> <QString> <QStringList> <QByteArray> <QList> <QFile> <QFileInfo> <QDir>
  <QTimer> <QElapsedTimer> <QPointer> <QRegularExpression>
  <QCoroTask> <QCoroSignal> <QCoroTimer> <nlohmann/json.hpp>
  <algorithm> <functional> <memory> <optional> <stdexcept> <string> <vector>)
set(QUORVIA_TEST_PCH_HEADERS ${QUORVIA_PCH_HEADERS} <QTest> <QSignalSpy> <QTemporaryDir>)
set(QUORVIA_PCH_SOURCE_DONOR quorvia_base)
set(QUORVIA_PCH_TEST_DONOR quorvia_test_support)

# quorvia_precompile(<target> [TESTS]): the target reuses the shared header of src/, or with
# TESTS the one of the test binaries. The donor compiles it; a reusing target must carry the
# same compile flags, which quorvia_flags and the shared Qt stack give every target of ours.
function(quorvia_precompile target)
  cmake_parse_arguments(PCH "TESTS" "" "" ${ARGN})
  if(NOT QUORVIA_PRECOMPILED_HEADERS)
    return()
  endif()
  if(PCH_TESTS)
    set(donor ${QUORVIA_PCH_TEST_DONOR})
    set(headers ${QUORVIA_TEST_PCH_HEADERS})
  else()
    set(donor ${QUORVIA_PCH_SOURCE_DONOR})
    set(headers ${QUORVIA_PCH_HEADERS})
  endif()
  if(target STREQUAL donor)
    target_precompile_headers(${target} PRIVATE ${headers})
  else()
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

function(quorvia_add_layer layer)
  cmake_parse_arguments(LAYER "" "" "SOURCES;DEPENDS;LIBRARIES" ${ARGN})
  add_library(quorvia_${layer} STATIC ${LAYER_SOURCES})
  target_link_libraries(quorvia_${layer} PUBLIC ${LAYER_DEPENDS} ${LAYER_LIBRARIES} quorvia_flags)
  quorvia_precompile(quorvia_${layer})
endfunction()

# Layers from the bottom up: a file may include headers of its own layer and of those before it.
set(QUORVIA_LAYER_ORDER base logging platform storage models services providers ui qml app)
# Below every layer: the Qt-free Win32 layer (and the Wintun seam it implements), standard C++
# that mingw-w64 builds on its own. Any layer may include it; it includes nothing else of ours
# and no Qt header.
set(QUORVIA_LAYER_FOUNDATION platform/windows/win32/ platform/IWintun.h)
# Folders inside one layer that stay apart, as "<folder>><folder it must not include>".
# quorvia_folder_barriers(<layer> <level>...): the levels bottom first, each one folder or several
# joined by "|"; a folder never includes a folder beside it on its level or on a later level.
set(QUORVIA_FOLDER_BARRIERS "")
function(quorvia_folder_barriers layer)
  set(levels ${ARGN})
  set(barriers ${QUORVIA_FOLDER_BARRIERS})
  list(LENGTH levels count)
  math(EXPR last "${count} - 1")
  foreach(rank RANGE ${last})
    list(GET levels ${rank} level)
    string(REPLACE "|" ";" own_folders "${level}")
    # The folders beside this one and those of every later level.
    set(forbidden "")
    foreach(later RANGE ${rank} ${last})
      list(GET levels ${later} later_level)
      string(REPLACE "|" ";" later_folders "${later_level}")
      list(APPEND forbidden ${later_folders})
    endforeach()
    foreach(folder IN LISTS own_folders)
      foreach(other IN LISTS forbidden)
        if(NOT other STREQUAL folder)
          list(APPEND barriers "${layer}/${folder}/>${layer}/${other}/")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(QUORVIA_FOLDER_BARRIERS "${barriers}" PARENT_SCOPE)
endfunction()
# The services: backend, then account with payment and update beside it (none of the three
# includes another), then engine, tunnel and diagnostics.
quorvia_folder_barriers(services backend "account|payment|update" engine tunnel diagnostics)
# The window: the texts, display helpers, the state tree and the seams every screen shares, then
# the connect flow that the home and server tabs share, then the screens, which never include
# each other, and last the shell, which hosts them.
quorvia_folder_barriers(ui l10n display state seams connection
  "home|servers|signin|account|plans|settings|news|help" shell)

# Checks every source of src/ against the layer order each time one of them changes.
function(quorvia_add_layer_check)
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.h")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/layer_includes.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_ROOT=${PROJECT_SOURCE_DIR}/src
            "-DLAYER_ORDER=${QUORVIA_LAYER_ORDER}" "-DFOUNDATION=${QUORVIA_LAYER_FOUNDATION}"
            "-DBARRIERS=${QUORVIA_FOLDER_BARRIERS}"
            -DSTAMP=${stamp}
            -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
    DEPENDS ${all_sources} "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
    COMMENT "Checking that includes follow the layer order"
    VERBATIM)
  add_custom_target(quorvia_layer_check ALL DEPENDS "${stamp}")
endfunction()

# The file layer: the one place that acts on files and folders, on held handles. Outside it no
# file of src/ acts on a file or folder by its path, but for the places the allow list names.
set(QUORVIA_FILE_LAYER base/SafeFolder base/SafeFile base/posix/ base/windows/ platform/windows/win32/)
set(QUORVIA_FILE_ACT_ALLOW_LIST "${PROJECT_SOURCE_DIR}/cmake/ByPathFileActsAllowList.txt")

# Checks every source of src/ for file acts by path each time one of them or the allow list
# changes. The top layer waits for it, so a build of anything that links the client fails on a
# new act, not only a build of every target.
function(quorvia_add_file_act_check)
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.h")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/by_path_file_acts.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_ROOT=${PROJECT_SOURCE_DIR}/src
            "-DLAYER=${QUORVIA_FILE_LAYER}" -DALLOW_LIST=${QUORVIA_FILE_ACT_ALLOW_LIST}
            -DSTAMP=${stamp}
            -P "${PROJECT_SOURCE_DIR}/cmake/CheckByPathFileActs.cmake"
    DEPENDS ${all_sources} "${QUORVIA_FILE_ACT_ALLOW_LIST}" "${PROJECT_SOURCE_DIR}/cmake/CheckByPathFileActs.cmake"
    COMMENT "Checking that src/ acts on files only through the file layer"
    VERBATIM)
  add_custom_target(quorvia_file_act_check ALL DEPENDS "${stamp}")
  add_dependencies(quorvia_app quorvia_file_act_check)
endfunction()
