// A raw settings record read from a file, for the lab tool and the Python
// module: exactly the 808 bytes of a record, made safe to use.
#pragma once

#include <string>

#include "settings/Settings.h"

// Reads the record at `path` into `record` and sanitises it. Only a regular
// file is read (a FIFO or a device would make the read wait). False with the
// reason in `error` ("cannot open the settings file '...': ...", "the
// settings file '...' is not a settings record: it has N bytes, and a record
// has 808"), leaving `record` as it was.
bool ReadSettingsRecord(const std::string& path, Settings& record, std::string& error);
