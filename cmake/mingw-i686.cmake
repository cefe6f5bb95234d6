# Toolchain: 32-bit Windows DLLs with mingw-w64 (preset mingw-i686). The
# entries are __stdcall there (KVA_CALL). SSE2, which every 32-bit Windows
# since Windows 8 requires, enables the same fast paths as on x86-64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include("${CMAKE_CURRENT_LIST_DIR}/KvaMingw.cmake")
