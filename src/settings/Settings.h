// The configuration record and its file.
//
// Settings is the raw 808-byte image of "Quorvel! Screen Saver Configuration.CFG":
// the file holds nothing but these bytes, so the layout below is fixed and
// checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/FileAccess.h"

inline constexpr const char* kSettingsFileName = "Quorvel! Screen Saver Configuration.CFG";
inline constexpr size_t kPathBufferSize = 260;

// What a Load found in the settings file, so that a later save can tell
// whether another process has written the file since.
struct SettingsFileContent {
    enum class Kind { Missing, Unreadable, Read };
    Kind kind = Kind::Missing;
    std::string bytes;  // the file's first bytes (up to kSettingsFileReadLimit) when Read

    bool operator==(const SettingsFileContent&) const = default;
};

// How much of a settings file is kept to compare it later; the record itself
// is only the first 808 bytes.
inline constexpr size_t kSettingsFileReadLimit = 64 * 1024;

struct Settings {
    struct DefaultsOnly {};

    int32_t maxPlants;
    int32_t maxBugs;
    alignas(8) double mutationRate;
    alignas(8) double timeRate;
    char themeFile[kPathBufferSize];
    char installDir[kPathBufferSize];
    char resolution[kPathBufferSize];
    uint8_t filterGraphics;
    uint8_t padding[3];

    // Construction loads the record (see Load).
    Settings();
    // The same, storing in *found what the file held.
    explicit Settings(SettingsFileContent* found);
    // A record holding the defaults and an empty install directory, without
    // touching any file: for tools that do not run as the saver.
    explicit Settings(DefaultsOnly);

    // Reads the install directory from the platform, then the settings file
    // from that directory (or the Windows directory when there is none). A
    // missing or short file gives the defaults; the file is created empty when
    // it did not exist. When `found` is given, it receives what the file held
    // (an empty file it created counts as read and empty).
    void Load(SettingsFileContent* found = nullptr);
    // Every field but installDir to its default.
    void SetDefaults();
    // Writes the record to the settings file; true when it is there. A
    // settings file that is a symbolic link is written through the link, at
    // its target; a read-only file, a FIFO or a folder is left alone. The old file is replaced in one step, so an interrupted or
    // failed save leaves it as it was. Where no temporary file can be made
    // beside it (a folder the user may not write), the file is written in
    // place: the whole record over the old one, put back as it was when the
    // write fails.
    bool Save() const;
    // Save, unless the file no longer holds what `loaded` says a Load found:
    // another process (the dialog, another saver) has written it since, and
    // its values win. A missing file is always written. False when nothing
    // was written.
    bool SaveUnlessChanged(const SettingsFileContent& loaded) const;
    // The settings file's path: JoinPath of the install directory (or the
    // Windows directory) and the file name.
    std::string FilePath() const;

    // Makes a record read from a file safe to use: every text field ends
    // within its buffer, and the two rates are finite numbers.
    void Sanitise();
};

static_assert(sizeof(Settings) == 808, "the settings record is 808 bytes");
static_assert(offsetof(Settings, maxPlants) == 0);
static_assert(offsetof(Settings, maxBugs) == 4);
static_assert(offsetof(Settings, mutationRate) == 8);
static_assert(offsetof(Settings, timeRate) == 16);
static_assert(offsetof(Settings, themeFile) == 24);
static_assert(offsetof(Settings, installDir) == 284);
static_assert(offsetof(Settings, resolution) == 544);
static_assert(offsetof(Settings, filterGraphics) == 804);

// The process-wide record: set by whoever loads it (the saver window, the
// dialog, a tool), read by the simulation, the scene and the theme loading.
extern Settings* settings;

// The platform's path separator.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Writes `size` bytes as the whole of the file at `path` through the platform
// layer, as files/FileAccess.h says: the old file replaced in one step (a
// temporary file beside it, flushed, then put in its place), so that an
// interrupted or failed write leaves the old file as it was; a symbolic link
// written at its target; a device written in place; a FIFO, a folder or a
// read-only file left alone. Where no temporary file can be made, the file is
// written in place, its old bytes put back should that write fail. False when
// anything failed.
bool WriteFileInOneStep(const std::string& path, const void* data, size_t size);

// What the file at `path` holds now (through symbolic links).
SettingsFileContent ReadSettingsFile(const std::string& path);

// directory + separator (when the directory is non-empty and does not end in
// one) + name. An empty directory gives the bare name.
std::string JoinPath(const std::string& directory, const std::string& name);

// Reads `settings->resolution`: false for a text without a digit or without a
// lower-case 'x' after its first digit, else true with the two numbers.
bool ParseResolution(int& width, int& height);
// The same on any text.
bool ParseResolutionText(const char* text, int& width, int& height);
