#include "lab/SettingsRecord.h"

#include <cstdio>
#include <cstring>

#include "files/FileAccess.h"

bool ReadSettingsRecord(const std::string& path, Settings& record, std::string& error)
{
    // Only a regular file: a FIFO or a device would block or never end.
    std::string why;
    std::FILE* file = OpenForReading(path, &why);
    if (file == nullptr) {
        error = "cannot open the settings file '" + path + "': " + why;
        return false;
    }
    unsigned char bytes[sizeof(Settings)];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got < sizeof bytes) {
        error = "the settings file '" + path + "' is too short for a settings record (" +
                std::to_string(got) + " of 808 bytes)";
        return false;
    }
    std::memcpy(static_cast<void*>(&record), bytes, sizeof bytes);
    record.Sanitise();
    return true;
}
