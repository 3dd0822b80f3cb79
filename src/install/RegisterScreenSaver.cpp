#include "install/Install.h"

#include "install/SystemProfile.h"

extern "C" int QUORVEL_INSTALL_CALL RegisterScreenSaver(int, int, int)
{
    // The saver's file name alone: the system looks for it in its own
    // directories. A failed write is not reported to the installation.
    WriteSystemProfileString("boot", "SCRNSAVE.EXE", "Quorvel!.scr", "System.ini");
    return 0;
}
