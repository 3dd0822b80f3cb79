/*
 * Turns the extra switches into a small text file and back. Load takes a bounded piece of the file
 * and hands it to Parse, which starts from the defaults and skips whatever it cannot use. Text
 * produces the form that Parse reads, and Save passes it to WriteFileInOneStep. ExtrasFilePath
 * derives the file's place from the settings record's own path.
 */
#include "settings/Extras.h"

#include <cstdio>
#include <cstring>

#include "platform/Platform.h"
#include "settings/Settings.h"

namespace {

// The carriage return counts as blank, so files with CRLF line ends parse like those with plain
// LF. The line feed is absent because Parse has already split the text there.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds ASCII letters alone, whatever the C locale; other bytes compare as they are.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// 1 for on, 0 for off, -1 for a value that is neither.
int ReadSwitch(std::string_view value)
{
    for (const char* on : {"1", "true", "yes", "on"}) {
        if (SameWord(value, on)) {
            return 1;
        }
    }
    for (const char* off : {"0", "false", "no", "off"}) {
        if (SameWord(value, off)) {
            return 0;
        }
    }
    return -1;
}

}  // namespace

Extras Extras::Parse(std::string_view text)
{
    Extras extras;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // With no line feed left, `end` is npos and substr takes the whole rest, so a last line
        // without an ending is still read.
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const int value = ReadSwitch(Trim(line.substr(equals + 1)));
        // A bad value leaves the switch as earlier lines set it. Where a key is repeated, the last
        // readable value wins.
        if (value < 0) {
            continue;
        }
        if (SameWord(key, kShowStatisticsKey)) {
            extras.showStatistics = value == 1;
        } else if (SameWord(key, kKeepWorldKey)) {
            extras.keepWorld = value == 1;
        }
    }
    return extras;
}

std::string Extras::Text() const
{
    std::string text = "; Quorvel! Screen Saver: extra settings (1 = on, 0 = off)\n[Extras]\n";
    text += std::string(kShowStatisticsKey) + "=" + (showStatistics ? "1" : "0") + "\n";
    text += std::string(kKeepWorldKey) + "=" + (keepWorld ? "1" : "0") + "\n";
    return text;
}

bool Extras::Load(const std::string& path)
{
    *this = Extras();
    // Only a regular file is read: a FIFO or a device there counts as no
    // file, rather than make the saver wait on it.
    Platform& platform = GetPlatform();
    std::FILE* file = OpenForReading(path, nullptr, nullptr,
                                     [&platform](const std::string& name, const char* mode) {
                                         return platform.OpenFile(name, mode);
                                     });
    if (file == nullptr) {
        return false;
    }
    // The buffer's size is the read limit. A longer file is cut there, even in mid-line.
    std::string text(kExtrasMaxBytes, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    text.resize(got);
    *this = Parse(text);
    return true;
}

bool Extras::Save(const std::string& path) const
{
    GetPlatform().PrepareUserDirectory(path);
    const std::string text = Text();
    return WriteFileInOneStep(path, text.data(), text.size());
}

std::string ExtrasFilePath(const Settings& record)
{
    // FilePath is the settings directory joined with the settings file's name.
    std::string path = record.FilePath();
    const size_t nameLength = std::strlen(kSettingsFileName);
    // Cutting by length leaves the directory with its separator, or nothing for a bare name. The
    // test keeps the subtraction from wrapping round.
    if (path.size() >= nameLength) {
        path.resize(path.size() - nameLength);
    }
    return path + kExtrasFileName;
}
