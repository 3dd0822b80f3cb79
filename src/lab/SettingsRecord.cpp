/*
 * Reads a file in one go, accepts it only if its length is exactly that of a Settings, then copies
 * the bytes over the caller's record and sanitises it. The copy comes after the last check, so a
 * failed read never half-fills the record.
 */
#include "lab/SettingsRecord.h"

#include <cstdio>
#include <cstring>

#include "files/FileAccess.h"

bool ReadSettingsRecord(const std::string& path, Settings& record, std::string& error)
{
    const std::string quoted = "'" + path + "'";
    std::string why;
    bool missing = false;
    std::FILE* file = OpenForReading(path, &why, &missing);
    if (file == nullptr) {
        error = (missing ? "cannot open the settings file " : "cannot read the settings file ") + quoted +
                ": " + why;
        return false;
    }
    // One byte more than a record, so that a longer file shows itself: 5000 bytes on disk give got
    // = 809, which fails the size test below.
    unsigned char bytes[sizeof(Settings) + 1];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read the settings file " + quoted;
        return false;
    }
    if (got != sizeof(Settings)) {
        error = "the settings file " + quoted + " is not a settings record: it has " +
                (got > sizeof(Settings) ? "more than 808" : std::to_string(got)) +
                " bytes, and a record has 808";
        return false;
    }
    std::memcpy(static_cast<void*>(&record), bytes, sizeof(Settings));
    record.Sanitise();
    return true;
}
