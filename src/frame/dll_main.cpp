// dll_main.cpp - module entry of the Windows DLL: keeps the instance handle, nothing else
#ifdef _WIN32
#include <windows.h>

namespace {
HINSTANCE moduleInstance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reason;
    (void)reserved;
    moduleInstance = instance;
    return TRUE;
}
#endif
