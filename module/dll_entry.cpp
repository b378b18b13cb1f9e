// Windows only: the entry point of Velmora.dll, in front of the C runtime's.
//
// When the process ends, Windows first kills every thread but the exiting
// one, wherever each happens to be, and then calls each DLL's entry point
// with DLL_PROCESS_DETACH. The C runtime's entry point then runs the DLL's
// static destructors, and the threads library linked into this DLL has
// one that takes the library's global lock. A thread that was killed while
// holding that lock leaves it locked forever, and the process hangs after
// main() returned.
//
// So when the process is terminating (lpReserved != NULL), this DLL does no
// teardown at all, as Windows advises: nothing it owns outlives the process
// and the other DLLs' own detach work goes ahead as usual. Velmora's worker
// threads (core/parallel_rows.cpp) are never ended or joined: Windows has
// already killed them by then. The DLL is never
// unloaded any other way (luaopen pins it), and every other notification
// goes to the C runtime unchanged.
#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE dll, DWORD reason, LPVOID reserved);

// The linker names it as the entry point (CMakeLists.txt); the assembler
// name keeps it the same on 32-bit Windows, where stdcall would decorate it.
extern "C" BOOL WINAPI VelmoraDllEntry(HINSTANCE dll, DWORD reason, LPVOID reserved)
    __asm__("VelmoraDllEntry");

// module/lua_binding.cpp: whether a loaded module exports the Lua API.
bool VelmoraFindLua();

extern "C" BOOL WINAPI VelmoraDllEntry(HINSTANCE dll, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
  // Without a Lua to call, refuse to load (before the C runtime starts), so
  // the host's require fails with the loader's error.
  if (reason == DLL_PROCESS_ATTACH && !VelmoraFindLua()) return FALSE;
  return DllMainCRTStartup(dll, reason, reserved);
}
