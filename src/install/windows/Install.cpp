// Install.dll: lets an installation program make Quorvel the system's screen
// saver once its files are in place. It shares nothing with the saver itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

// The three arguments are there for the installation programs that call every
// hook with the same signature; nothing here uses them. The bare file names
// let the system resolve both: the initialisation file in the Windows
// directory, the saver in the system's search path.
extern "C" LONG WINAPI RegisterScreenSaver(LONG, LONG, LONG)
{
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", "Quorvel!.scr", "System.ini");
    return 0;
}
