/*
 * Runs tables of command lines through the saver's two parser entry points and compares the
 * resulting SaverCommand with the expected one. ParseSaverCommandLine takes the whole line as one
 * string, while ParseSaverArguments takes an argument array and a window id from the environment.
 * The later tests look beyond mode and window, at the statistics flag, the error text and the
 * settings overrides. Rows share no state, and the checks are EXPECTs, so a failing row is
 * reported with its input and the remaining rows still run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "saver/CommandLine.h"

namespace {

// One row for the single-string parser. A window of 0 means that none was given or, for Configure,
// that the text after the letter was no number, as in "/c:x".
struct LineCase {
    const char* text;
    SaverMode mode;
    unsigned long window;
};

// The first letter after any blanks and switch characters picks the mode, in either case: " -/ -s"
// and "/save" both mean full screen. A number without a switch fails.
TEST(CommandLine, ScreenSaverModes)
{
    // Preview can't do without a usable window, so a missing, zero, non-numeric or oversized
    // number makes /p fail, whereas /c merely falls back to window 0. The largest id accepted is
    // 4294967295, the top of 32 bits; 99999999999 lies beyond it and must not wrap into some other
    // window's id.
    const LineCase cases[] = {
        {"", SaverMode::Configure, 0},
        {"   ", SaverMode::Configure, 0},
        {"/s", SaverMode::FullScreen, 0},
        {"-S", SaverMode::FullScreen, 0},
        {" -/ -s", SaverMode::FullScreen, 0},
        {"/save", SaverMode::FullScreen, 0},
        {"/p 1234", SaverMode::Preview, 1234},
        {"/P:77", SaverMode::Preview, 77},
        {"/l 99", SaverMode::Preview, 99},
        {"/p", SaverMode::Fail, 0},
        {"/p 0", SaverMode::Fail, 0},
        {"/p abc", SaverMode::Fail, 0},
        {"/p 99999999999", SaverMode::Fail, 0},
        {"/p 4294967295", SaverMode::Preview, 4294967295ul},
        {"/c", SaverMode::Configure, 0},
        {"/C:5678", SaverMode::Configure, 5678},
        {"/c 12", SaverMode::Configure, 12},
        {"/c:x", SaverMode::Configure, 0},
        {"/a 123", SaverMode::Fail, 0},
        {"/A", SaverMode::Fail, 0},
        {"/x", SaverMode::Fail, 0},
        {"1234", SaverMode::Fail, 0},
    };
    for (const LineCase& c : cases) {
        const SaverCommand command = ParseSaverCommandLine(c.text);
        // The quotes keep the empty and the all-blank input recognisable in a failure message.
        EXPECT_EQ(command.mode, c.mode) << '"' << c.text << '"';
        EXPECT_EQ(command.window, c.window) << '"' << c.text << '"';
    }
}

// One row for the array parser. The arguments leave out the program name, which the loops put in
// front.
struct ArgumentCase {
    std::vector<const char*> arguments;
    // The window id handed over from the environment, decimal or 0x hex; null when there is none.
    const char* environment;
    SaverMode mode;
    unsigned long window;
};

TEST(CommandLine, FpsShowsStatisticsWithAnyModeAndIsNotAModeItself)
{
    // Taking -fps away must leave the same result as if it had never been typed. Alone with "0x2a"
    // in the environment it therefore acts like an empty command line and draws in window 2 * 16 +
    // 10 = 42, and in front of "/p 77" it must not part the switch from its number.
    const ArgumentCase cases[] = {
        {{"-root", "-fps"}, nullptr, SaverMode::RootWindow, 0},
        {{"-fps", "-root"}, "4660", SaverMode::ForeignWindow, 4660},
        {{"-fps"}, "0x2a", SaverMode::ForeignWindow, 42},  // a hack started with only -fps
        {{"--fps", "-window"}, nullptr, SaverMode::DesktopWindow, 0},
        {{"/s", "-fps"}, nullptr, SaverMode::FullScreen, 0},
        {{"-fps", "/p", "77"}, nullptr, SaverMode::Preview, 77},
        {{"-window-id", "0x10", "-fps"}, nullptr, SaverMode::ForeignWindow, 16},
    };
    for (const ArgumentCase& c : cases) {
        // Slot 0 is the program name, which the parser must skip. No null pointer ends the array,
        // so the count passed along is the only bound.
        std::vector<const char*> argv{"quorvel"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const SaverCommand command =
            ParseSaverArguments(static_cast<int>(argv.size()), argv.data(), c.environment);
        // front() needs a non-empty list, which holds here because each row contains at least
        // -fps.
        EXPECT_EQ(command.mode, c.mode) << c.arguments.size() << " " << c.arguments.front();
        EXPECT_EQ(command.window, c.window) << c.arguments.front();
        EXPECT_TRUE(command.showStatistics) << c.arguments.front();
    }
    // The counterparts: the flag stays off without -fps, -fps does not rescue an invalid switch,
    // and only the whole word counts, so -fpsx is refused.
    const char* plain[] = {"quorvel", "-root"};
    EXPECT_FALSE(ParseSaverArguments(2, plain, nullptr).showStatistics);
    const char* bad[] = {"quorvel", "/a", "-fps"};
    EXPECT_EQ(ParseSaverArguments(3, bad, nullptr).mode, SaverMode::Fail);
    const char* notFps[] = {"quorvel", "-fpsx"};
    EXPECT_EQ(ParseSaverArguments(2, notFps, nullptr).mode, SaverMode::Fail);
}

TEST(CommandLine, ProgramArgumentsAndXScreenSaverConventions)
{
    // The rows fix an order of precedence. Help and version win even where -window-id expects its
    // value; an explicit -window-id beats the environment (1234, not 99); the environment beats
    // -root and an empty line, but not /s. An unreadable environment value is ignored, whereas an
    // unreadable -window-id value fails. Words must match in full, so -rooted and -w are errors,
    // unlike "/save" in the single-string parser.
    const ArgumentCase cases[] = {
        {{}, nullptr, SaverMode::Configure, 0},
        {{}, "0x2a", SaverMode::ForeignWindow, 42},
        {{}, "junk", SaverMode::Configure, 0},
        {{"/s"}, "0x2a", SaverMode::FullScreen, 0},
        {{"/p", "1234"}, nullptr, SaverMode::Preview, 1234},
        {{"/c:5"}, nullptr, SaverMode::Configure, 5},
        {{"-root"}, nullptr, SaverMode::RootWindow, 0},
        {{"--root"}, nullptr, SaverMode::RootWindow, 0},
        {{"-root"}, "4660", SaverMode::ForeignWindow, 4660},
        {{"-root", "-fps"}, nullptr, SaverMode::RootWindow, 0},
        {{"-window-id", "0x1C00007"}, nullptr, SaverMode::ForeignWindow, 0x1C00007},
        {{"-window-id", "1234"}, "99", SaverMode::ForeignWindow, 1234},
        {{"-window-id"}, nullptr, SaverMode::Fail, 0},
        {{"-window-id", "0x"}, nullptr, SaverMode::Fail, 0},
        {{"-window-id", "12z"}, nullptr, SaverMode::Fail, 0},
        {{"-window-id", "0"}, nullptr, SaverMode::Fail, 0},
        {{"-window"}, nullptr, SaverMode::DesktopWindow, 0},
        {{"-w"}, nullptr, SaverMode::Fail, 0},
        {{"-rooted"}, nullptr, SaverMode::Fail, 0},
        // Help and version like any Linux program, anywhere on the line; the
        // saver's own letters keep their meaning.
        {{"--help"}, nullptr, SaverMode::Help, 0},
        {{"-help"}, nullptr, SaverMode::Help, 0},
        {{"-h"}, nullptr, SaverMode::Help, 0},
        {{"-root", "--help"}, "0x2a", SaverMode::Help, 0},
        {{"-window-id", "--help"}, nullptr, SaverMode::Help, 0},
        {{"--version"}, nullptr, SaverMode::Version, 0},
        {{"/s", "-version"}, nullptr, SaverMode::Version, 0},
        {{"/h"}, nullptr, SaverMode::Fail, 0},
        {{"-H"}, nullptr, SaverMode::Fail, 0},
        {{"--helpme"}, nullptr, SaverMode::Fail, 0},
        {{"/a"}, nullptr, SaverMode::Fail, 0},
    };
    for (const ArgumentCase& c : cases) {
        std::vector<const char*> argv{"quorvel"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const SaverCommand command =
            ParseSaverArguments(static_cast<int>(argv.size()), argv.data(), c.environment);
        // The whole line is joined for the message because some rows have no arguments, where
        // front() would be undefined.
        std::string shown;
        for (const char* a : c.arguments) {
            shown += std::string(a) + " ";
        }
        EXPECT_EQ(command.mode, c.mode) << shown;
        EXPECT_EQ(command.window, c.window) << shown;
    }
}

// A window id that names no window ends the program with a reason, as a
// program on the command line should.
TEST(CommandLine, WindowIdsThatNameNoWindowSayWhy)
{
    const struct {
        std::vector<const char*> arguments;
        // Only a part of the message, looked up with find, so the wording around it may change
        // freely.
        const char* reason;
    } cases[] = {
        {{"-window-id", "zzz"}, "'zzz' is not a window id"},
        {{"-window-id", "12z"}, "'12z' is not a window id"},
        {{"-window-id", "0x"}, "'0x' is not a window id"},
        {{"-window-id", "0"}, "0 names no window"},
        {{"-window-id", "1099511627776"}, "1099511627776 is too large for a window id"},
        {{"-window-id", "0x100000000"}, "is too large"},
        {{"-window-id"}, "needs a window id"},
    };
    // Both oversized ids, 2^40 and 0x100000000 (2^32), have 32 low bits of zero. A parser that cut
    // them down before checking the range would report "0 names no window" instead of the expected
    // reason.
    for (const auto& c : cases) {
        std::vector<const char*> argv{"quorvel"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const SaverCommand command =
            ParseSaverArguments(static_cast<int>(argv.size()), argv.data(), nullptr);
        EXPECT_EQ(command.mode, SaverMode::Fail) << c.reason;
        EXPECT_NE(command.error.find(c.reason), std::string::npos) << command.error;
    }
}

// The options XScreenSaver's settings pass override the file for one run, in
// any place of the command line; a missing or bad value is refused.
TEST(CommandLine, SettingsOverrides)
{
    // An empty optional means the option was not given, which differs from a given 0 or false:
    // "--max-bugs 0" must arrive as 0, and --no-filter as false rather than as nothing.
    struct Case {
        std::vector<const char*> arguments;
        SaverMode mode;
        std::optional<int32_t> maxPlants;
        std::optional<int32_t> maxBugs;
        std::optional<std::string> theme;
        std::optional<bool> filter;
        bool fps;
    };
    // The limit for bugs is inclusive: 100000 passes and 100001 fails. A theme must be a plain
    // file name; blanks are allowed, but a parent directory, a drive prefix or an empty name is
    // refused.
    const Case cases[] = {
        {{"--root"}, SaverMode::RootWindow, {}, {}, {}, {}, false},
        {{"--root", "--max-plants", "12", "--max-bugs", "0"}, SaverMode::RootWindow, 12, 0, {}, {},
         false},
        {{"-max-bugs", "100000", "-window"}, SaverMode::DesktopWindow, {}, 100000, {}, {}, false},
        {{"--theme", "My Theme.QVL", "/s"}, SaverMode::FullScreen, {}, {}, "My Theme.QVL", {},
         false},
        {{"--filter", "-fps", "--root"}, SaverMode::RootWindow, {}, {}, {}, true, true},
        {{"--no-filter", "-window-id", "0x10"}, SaverMode::ForeignWindow, {}, {}, {}, false, false},
        {{"--root", "--max-bugs"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--max-bugs", "100001"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--max-bugs", "-5"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--max-plants", "12x"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--theme"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--theme", "../elsewhere.QVL"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--theme", "C:evil.QVL"}, SaverMode::Fail, {}, {}, {}, {}, false},
        {{"--root", "--theme", ""}, SaverMode::Fail, {}, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"quorvel"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const SaverCommand command =
            ParseSaverArguments(static_cast<int>(argv.size()), argv.data(), nullptr);
        std::string shown;
        for (const char* a : c.arguments) {
            shown += std::string(a) + " ";
        }
        EXPECT_EQ(command.mode, c.mode) << shown;
        // An error text must be present exactly when the mode is Fail, so a successful parse may
        // not leave one behind.
        EXPECT_EQ(command.error.empty(), c.mode != SaverMode::Fail) << shown;
        // A failed parse promises nothing about its other fields, so the override and fps columns
        // of the Fail rows are placeholders that are never compared.
        if (c.mode == SaverMode::Fail) {
            continue;
        }
        EXPECT_EQ(command.overrides.maxPlants, c.maxPlants) << shown;
        EXPECT_EQ(command.overrides.maxBugs, c.maxBugs) << shown;
        EXPECT_EQ(command.overrides.themeFile, c.theme) << shown;
        EXPECT_EQ(command.overrides.filterGraphics, c.filter) << shown;
        EXPECT_EQ(command.showStatistics, c.fps) << shown;
    }
    // A theme name as long as the record can hold, and one byte longer.
    const std::string longest(259, 't');
    const std::string tooLong(260, 't');
    // The loop goes over pointers so that the address tells which of the two names is being tried.
    // With its terminating zero the accepted one takes 260 bytes; the longer one must be refused,
    // not cut short.
    for (const std::string* name : {&longest, &tooLong}) {
        const char* argv[] = {"quorvel", "--root", "--theme", name->c_str()};
        EXPECT_EQ(ParseSaverArguments(4, argv, nullptr).mode,
                  name == &longest ? SaverMode::RootWindow : SaverMode::Fail);
    }
}

}  // namespace
