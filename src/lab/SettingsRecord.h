// A raw settings record read from a file, for the lab tool and the Python
// module: the first 808 bytes of the file, made safe to use.
#pragma once

#include <string>

#include "settings/Settings.h"

// Reads the record at `path` into `record` and sanitises it. False with the
// reason in `error` ("cannot open the settings file '...': ...", "the settings
// file '...' is too short for a settings record (N of 808 bytes)"), leaving
// `record` as it was.
bool ReadSettingsRecord(const std::string& path, Settings& record, std::string& error);
