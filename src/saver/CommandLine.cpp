#include "saver/CommandLine.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Window ids are 32-bit values; 0 names no window.
constexpr unsigned long long kMaxWindowId = 0xFFFFFFFFull;

// A decimal handle at *text (blanks and one ':' before it skipped); false when
// there is no digit or the number is out of range. Stops at the first
// non-digit, as the library's reading of handles does.
bool ReadDecimalHandle(const char* text, unsigned long& out)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (*text == ':') {
        ++text;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (!(*text >= '0' && *text <= '9')) {
        return false;
    }
    unsigned long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > kMaxWindowId) {
            return false;
        }
    }
    out = static_cast<unsigned long>(value);
    return true;
}

// A whole text naming a window id in decimal or with a 0x prefix in hex.
// False when it names none, with the reason in *why when given.
bool ReadWindowId(const char* text, unsigned long& out, std::string* why = nullptr)
{
    auto refuse = [why](std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return false;
    };
    if (text == nullptr) {
        return refuse("-window-id needs a window id");
    }
    const std::string shown = text;
    const std::string form = "a window id is a decimal number or 0x and hex digits";
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') {
        return refuse("-window-id '" + shown + "' is not a window id (" + form + ")");
    }
    unsigned long long value = 0;
    bool tooLarge = false;
    for (; *text != '\0'; ++text) {
        int digit;
        const char c = *text;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return refuse("-window-id '" + shown + "' is not a window id (" + form + ")");
        }
        if (!tooLarge) {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            tooLarge = value > kMaxWindowId;
        }
    }
    if (tooLarge) {
        return refuse("-window-id " + shown + " is too large for a window id (at most 0xFFFFFFFF)");
    }
    if (value == 0) {
        return refuse("-window-id 0 names no window");
    }
    out = static_cast<unsigned long>(value);
    return true;
}

SaverCommand ParseModeArguments(int argc, const char* const* argv, const char* xscreensaverWindow);

bool IsOption(const char* argument, const char* name)
{
    // "-root" and "--root" alike.
    if (argument[0] != '-') {
        return false;
    }
    const char* rest = argument + 1;
    if (*rest == '-') {
        ++rest;
    }
    return std::strcmp(rest, name) == 0;
}

SaverCommand ParseModeArguments(int argc, const char* const* argv, const char* xscreensaverWindow);

// Takes the settings overrides out of argv[1..argc-1] into `command`; what
// is left (argv[0] first) goes to `rest`. False, with command.error set, for a
// missing or bad value.
bool TakeOverrides(int argc, const char* const* argv, SaverCommand& command,
                   std::vector<const char*>& rest)
{
    rest.push_back(argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (IsOption(argument, "max-plants") || IsOption(argument, "max-bugs")) {
            int32_t count = 0;
            if (!ParsePopulationOverride(value, count)) {
                command.error = std::string(argument) + " needs a whole number from 0 to " +
                                std::to_string(kMaxPopulationOverride);
                return false;
            }
            (IsOption(argument, "max-plants") ? command.overrides.maxPlants
                                              : command.overrides.maxBugs) = count;
            ++i;
        } else if (IsOption(argument, "theme")) {
            if (!IsThemeFileName(value)) {
                command.error = std::string(argument) +
                                " needs the name of a theme file in the install directory";
                return false;
            }
            command.overrides.themeFile = value;
            ++i;
        } else if (IsOption(argument, "filter")) {
            command.overrides.filterGraphics = true;
        } else if (IsOption(argument, "no-filter")) {
            command.overrides.filterGraphics = false;
        } else if (IsOption(argument, "fps")) {
            command.showStatistics = true;
        } else {
            rest.push_back(argument);
        }
    }
    return true;
}

}  // namespace

SaverCommand ParseSaverCommandLine(const char* text)
{
    SaverCommand command;
    while (*text == ' ' || *text == '\t' || *text == '-' || *text == '/') {
        ++text;
    }
    if (*text == '\0') {
        command.mode = SaverMode::Configure;  // no argument: the dialog without an owner
        return command;
    }
    const char letter = *text++;
    switch (letter) {
    case 's':
    case 'S':
        command.mode = SaverMode::FullScreen;
        break;
    case 'p':
    case 'P':
    case 'l':
    case 'L':
        // A preview needs the window to draw into.
        if (ReadDecimalHandle(text, command.window) && command.window != 0) {
            command.mode = SaverMode::Preview;
        } else {
            command.mode = SaverMode::Fail;
            command.window = 0;
        }
        break;
    case 'c':
    case 'C':
        command.mode = SaverMode::Configure;
        if (!ReadDecimalHandle(text, command.window)) {
            command.window = 0;
        }
        break;
    default:  // 'a' (the password change of old systems) and every other letter
        command.mode = SaverMode::Fail;
        break;
    }
    return command;
}

SaverCommand ParseSaverArguments(int argc, const char* const* allArguments,
                                 const char* xscreensaverWindow)
{
    SaverCommand options;
    std::vector<const char*> rest;
    if (!TakeOverrides(argc, allArguments, options, rest)) {
        options.mode = SaverMode::Fail;
        return options;
    }
    SaverCommand command =
        ParseModeArguments(static_cast<int>(rest.size()), rest.data(), xscreensaverWindow);
    command.overrides = options.overrides;
    command.showStatistics = options.showStatistics && command.mode != SaverMode::Fail;
    return command;
}

namespace {

SaverCommand ParseModeArguments(int argc, const char* const* argv, const char* xscreensaverWindow)
{
    SaverCommand command;
    unsigned long environmentWindow = 0;
    const bool hasEnvironmentWindow = ReadWindowId(xscreensaverWindow, environmentWindow);

    // A request for help or the version wins over everything else.
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], "help") || std::strcmp(argv[i], "-h") == 0) {
            command.mode = SaverMode::Help;
            return command;
        }
        if (IsOption(argv[i], "version")) {
            command.mode = SaverMode::Version;
            return command;
        }
    }

    // The XScreenSaver words first: as screen saver modes "-root" and
    // "-window" would read as the letters r and w.
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], "window-id")) {
            std::string why;
            if (ReadWindowId(i + 1 < argc ? argv[i + 1] : nullptr, command.window, &why)) {
                command.mode = SaverMode::ForeignWindow;
            } else {
                command.mode = SaverMode::Fail;
                command.window = 0;
                command.error = why;
            }
            return command;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], "root")) {
            if (hasEnvironmentWindow) {
                command.mode = SaverMode::ForeignWindow;
                command.window = environmentWindow;
            } else {
                command.mode = SaverMode::RootWindow;
            }
            return command;
        }
        if (IsOption(argv[i], "window")) {
            command.mode = SaverMode::DesktopWindow;
            return command;
        }
    }

    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    command = ParseSaverCommandLine(line.c_str());
    // XScreenSaver names its window in the environment; started that way
    // with no mode of its own, the program is a hack and draws there.
    if (argc <= 1 && hasEnvironmentWindow) {
        command.mode = SaverMode::ForeignWindow;
        command.window = environmentWindow;
    }
    return command;
}

}  // namespace
