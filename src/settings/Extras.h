// The extra settings: switches that the 808-byte settings record has no room
// for, kept in a small text file of their own beside it.
//
// The file is plain "key=value" lines; a line starting with ';' or '#' is a
// comment, a "[section]" line is ignored, blanks around keys and values are
// dropped and keys match without regard to ASCII case:
//
//   [Extras]
//   ShowStatistics=0
//   KeepWorldBetweenRuns=0
//
// A switch is 1 or 0 (also true/false, yes/no, on/off). A missing file, a
// line that cannot be read or a value that is none of these leaves that
// switch at its default (off); nothing in the file can make reading fail.
#pragma once

#include <string>
#include <string_view>

struct Settings;

inline constexpr const char* kExtrasFileName = "Quorvel! Screen Saver Extras.ini";
inline constexpr const char* kShowStatisticsKey = "ShowStatistics";
inline constexpr const char* kKeepWorldKey = "KeepWorldBetweenRuns";

// Larger files are damaged: only their first this many bytes are read.
inline constexpr size_t kExtrasMaxBytes = 64 * 1024;

struct Extras {
    bool showStatistics = false;  // "Show statistics"
    bool keepWorld = false;       // "Keep the world between runs"

    // Reads the file at `path`; false when there is none (the defaults are
    // kept). A damaged file still gives true, with what could be read.
    bool Load(const std::string& path);
    // Writes the file in one step (see WriteFileInOneStep); false on failure,
    // the old file left as it was.
    bool Save(const std::string& path) const;

    // The switches a file's text gives, on top of the defaults.
    static Extras Parse(std::string_view text);
    // The text Save writes.
    std::string Text() const;
};

// The extras file's path: beside the settings file of `record`, in the
// install directory (or where the settings file goes without one).
std::string ExtrasFilePath(const Settings& record);
