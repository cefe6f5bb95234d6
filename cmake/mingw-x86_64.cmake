# Toolchain: 64-bit Windows DLLs with mingw-w64 (preset mingw-x86_64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KVA_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/KvaMingw.cmake")
