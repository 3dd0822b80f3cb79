// The installer library's one export: makes Quorvel the system's screen saver
// by writing its file name into the system's initialisation file.
#pragma once

#if defined(_WIN32)
#define QUORVEL_INSTALL_API __declspec(dllexport)
#define QUORVEL_INSTALL_CALL __stdcall
#else
#define QUORVEL_INSTALL_API __attribute__((visibility("default")))
#define QUORVEL_INSTALL_CALL
#endif

// The three arguments are ignored; the result is 0 whether or not the write
// succeeded.
extern "C" QUORVEL_INSTALL_API int QUORVEL_INSTALL_CALL RegisterScreenSaver(int, int, int);
