# The Qt-free Win32 layer: every call the client makes into Win32, in standard C++ and wide
# strings. Listed once here for both builds that compile it: the client's on Windows and the
# mingw-w64 build of its tests under Wine (tests/platform/windows/win32).
set(QUORVIA_WIN32_LAYER_SOURCES
  AuthenticodeCheck.cpp AuthenticodeCheck.h
  CurrentUserProtection.cpp CurrentUserProtection.h
  CurrentUserRegistry.cpp CurrentUserRegistry.h
  DebugOutput.cpp DebugOutput.h
  FolderSecurity.cpp FolderSecurity.h
  HeldFile.cpp HeldFile.h
  HeldFolder.cpp HeldFolder.h
  KillOnCloseJob.cpp KillOnCloseJob.h
  MachineRegistry.cpp MachineRegistry.h
  ProcessIdentity.cpp ProcessIdentity.h
  PlainFile.cpp PlainFile.h
  ShellParentStart.cpp ShellParentStart.h
  SingleInstanceLock.cpp SingleInstanceLock.h
  SystemFolder.cpp SystemFolder.h
  SystemResult.cpp SystemResult.h
  UniqueHandle.cpp UniqueHandle.h
  UrlProtocolRegistry.cpp UrlProtocolRegistry.h
  WindowsCommandLine.cpp WindowsCommandLine.h
  WintunLibrary.cpp WintunLibrary.h)
list(TRANSFORM QUORVIA_WIN32_LAYER_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# The system libraries the layer calls into.
set(QUORVIA_WIN32_LAYER_LIBRARIES advapi32 crypt32 ntdll user32 wintrust)
