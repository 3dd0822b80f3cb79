// The system's profile-writing service as the installer uses it: one entry of
// an initialisation file named without a directory, which the system keeps in
// its Windows directory. Each platform has its own implementation.
#pragma once

// True when the entry was written.
bool WriteSystemProfileString(const char* section, const char* key, const char* value,
                              const char* fileName);
