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

# The file layer: the one place that acts on files and folders, on held handles, named file by
# file (a new file beside them is checked like any other). Outside it no code of src/ acts on a
# file or folder by its name, but for the places the allow list names.
set(QUORVIA_FILE_LAYER
  base/SafeFile.h base/SafeFolder.h base/SafeFolder.cpp
  base/posix/PosixPlainFile.h base/posix/PosixPlainFile.cpp base/posix/SafeFilePosix.cpp base/posix/SafeFolderPosix.cpp
  base/windows/SafeFileWindows.cpp base/windows/SafeFolderWindows.cpp
  platform/windows/win32/HeldFile.h platform/windows/win32/HeldFile.cpp
  platform/windows/win32/HeldFolder.h platform/windows/win32/HeldFolder.cpp
  platform/windows/win32/PlainFile.h platform/windows/win32/PlainFile.cpp
  # The hold of a verified file against its replacement: opened by its name once, never through
  # a link, and judged from that descriptor (on Windows through win32/HeldFile).
  platform/posix/FileHoldPosix.cpp)
set(QUORVIA_FILE_ACT_ALLOW_LIST "${PROJECT_SOURCE_DIR}/cmake/ByPathFileActsAllowList.txt")
find_program(QUORVIA_MINGW_NM x86_64-w64-mingw32-nm)
# Names a call's header line right under DWARF 5, where binutils' objdump may not.
find_program(QUORVIA_OBJDUMP NAMES llvm-objdump objdump)

# The arguments of tools/fileacts for the source root root, the layer and allow list, and the
# object lists (quorvia_file_act_objects).
function(quorvia_file_act_arguments result root allow)
  set(arguments --sources "${root}" --allow "${allow}" --nm "${CMAKE_NM}")
  foreach(file IN LISTS QUORVIA_FILE_LAYER)
    list(APPEND arguments --layer "${file}")
  endforeach()
  if(QUORVIA_MINGW_NM)
    list(APPEND arguments --mingw-nm "${QUORVIA_MINGW_NM}")
  endif()
  if(QUORVIA_OBJDUMP)
    list(APPEND arguments --objdump "${QUORVIA_OBJDUMP}")
  endif()
  list(APPEND arguments ${ARGN})
  set(${result} "${arguments}" PARENT_SCOPE)
endfunction()

# quorvia_file_act_objects(<list file> <system host|mingw> <target>...): writes the objects of
# the targets, one a line with the folder of the target's sources, at generate time.
function(quorvia_file_act_objects list system)
  set(content "")
  foreach(target IN LISTS ARGN)
    get_target_property(folder ${target} SOURCE_DIR)
    set(prefix "${system}\t${folder}\t")
    string(APPEND content "$<$<BOOL:$<TARGET_OBJECTS:${target}>>:${prefix}$<JOIN:$<TARGET_OBJECTS:${target}>,\n${prefix}>\n>")
  endforeach()
  file(GENERATE OUTPUT "${list}" CONTENT "${content}")
endfunction()

# Checks on every build what the objects of src/ call and the command texts of its sources,
# after the objects exist. The client waits for it, so a build of anything that links the client
# fails on a new act, not only a build of every target.
function(quorvia_add_file_act_check)
  set(targets "")
  foreach(layer IN LISTS QUORVIA_LAYER_ORDER)
    list(APPEND targets quorvia_${layer})
  endforeach()
  list(APPEND targets quorvia_main)
  foreach(target IN ITEMS quorvia_windows_adapters_compile_check quorvia_win32)
    if(TARGET ${target})
      list(APPEND targets ${target})
    endif()
  endforeach()
  set(objects "${CMAKE_CURRENT_BINARY_DIR}/file_act_objects.txt")
  # A Windows host's objects call Win32: judged as the mingw-w64 ones are, with its own nm.
  set(system host)
  set(windows_host "")
  if(WIN32)
    set(system mingw)
    set(windows_host --mingw-nm "${CMAKE_NM}")
  endif()
  quorvia_file_act_objects("${objects}" ${system} ${targets})
  quorvia_file_act_arguments(arguments "${PROJECT_SOURCE_DIR}/src" "${QUORVIA_FILE_ACT_ALLOW_LIST}" --objects "${objects}"
    ${windows_host})
  add_custom_target(quorvia_file_act_check ALL
    COMMAND quorvia-file-act-check ${arguments}
    COMMENT "Checking that src/ acts on files only through the file layer"
    VERBATIM)
  add_dependencies(quorvia_file_act_check quorvia-file-act-check ${targets})
  foreach(client IN ITEMS quorvia quorvia-sandbox)
    if(TARGET ${client})
      add_dependencies(${client} quorvia_file_act_check)
    endif()
  endforeach()
  # The mingw-w64 objects of the Win32 layer, when this build makes them
  # (cmake/Win32LayerTests.cmake): checked once they are built, apart, so that the client does
  # not wait for that build.
  if(TARGET quorvia_win32_layer_tests AND QUORVIA_MINGW_NM)
    quorvia_file_act_arguments(arguments "${PROJECT_SOURCE_DIR}/src" "${QUORVIA_FILE_ACT_ALLOW_LIST}"
      --objects-only 1 --objects "${QUORVIA_WIN32_BUILD_DIR}/win32_layer_objects.txt")
    add_custom_target(quorvia_win32_file_act_check ALL
      COMMAND quorvia-file-act-check ${arguments}
      COMMENT "Checking that the Win32 layer acts on files only through the file layer"
      VERBATIM)
    add_dependencies(quorvia_win32_file_act_check quorvia-file-act-check quorvia_win32_layer_tests)
  endif()
endfunction()
