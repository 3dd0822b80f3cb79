// The profile service of Windows itself: a file name without a directory is
// the initialisation file of that name in the Windows directory, and the
// system replaces or adds the entry as its own tools would.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "install/SystemProfile.h"

bool WriteSystemProfileString(const char* section, const char* key, const char* value,
                              const char* fileName)
{
    return WritePrivateProfileStringA(section, key, value, fileName) != 0;
}
