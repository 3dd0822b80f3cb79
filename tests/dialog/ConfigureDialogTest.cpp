/*
 * Exercises the configuration dialog's procedure without a window system. FakeControls stands in
 * for the controls, MemoryPlatform for the platform, and the ConfigureDialog fixture points both
 * at a temporary install directory. A typical test writes a settings record to disk, sends the
 * init message, changes the fake controls as a user would, sends a command and reads the file
 * back. The live record is the global `settings`, which the tests expect to exist while the dialog
 * is open and to be null once it has ended. The tests at the end check the number and list helpers
 * and the control table directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/memory/MemoryPlatform.h"
#include "settings/ConfigureDialog.h"
#include "settings/ConfigureDialogTemplate.h"
#include "settings/Extras.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;

namespace {

// Controls that behave as a dialog's do: edit texts, sorted drop-down lists
// with a selection, check boxes, and WM_CLOSE sent straight back into the
// dialog procedure.
class FakeControls : public DialogControls {
public:
    // The entries stay in sorted order, so an index a test puts into `selected` counts sorted
    // positions, not the order of adding. -1 means that nothing is selected.
    struct List {
        std::vector<std::string> entries;
        int selected = -1;
    };
    std::map<int, std::string> texts;
    std::map<int, List> lists;
    std::map<int, bool> checks;
    bool ended = false;
    // A value that no test expects, so comparing it with 0 also proves that EndDialog was called.
    intptr_t endResult = -12345;
    int closesSent = 0;

    void SetItemText(DialogHandle, int id, const char* text) override { texts[id] = text; }
    void GetItemText(DialogHandle, int id, char* buffer, size_t size) override
    {
        const std::string& text = texts[id];
        // Truncates as a fixed edit buffer does: a 260-byte buffer receives at most 259 characters
        // and the NUL. `size` must be at least 1, since 0 would wrap around.
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    int ComboAddString(DialogHandle, int id, const char* text) override
    {
        List& list = lists[id];
        const size_t at = SortedInsertIndex(list.entries, text);
        list.entries.insert(list.entries.begin() + static_cast<long>(at), text);
        // An insertion at or before the selected entry moves that entry down by one, so the index
        // follows it. With entry 1 selected, an insertion at 0 makes the selection 2.
        if (list.selected >= static_cast<int>(at)) {
            ++list.selected;
        }
        return static_cast<int>(at);
    }
    int ComboSelectString(DialogHandle, int id, const char* prefix) override
    {
        List& list = lists[id];
        const int found = FindPrefix(list.entries, prefix);
        // A failed search leaves the earlier selection as it was and returns the negative result.
        if (found >= 0) {
            list.selected = found;
        }
        return found;
    }
    int ComboGetCurSel(DialogHandle, int id) override { return lists[id].selected; }
    bool ComboGetText(DialogHandle, int id, int index, char* buffer, size_t size) override
    {
        const List& list = lists[id];
        // Index -1, which ComboGetCurSel gives when nothing is selected, ends here too: the caller
        // gets an empty text and false.
        if (index < 0 || index >= static_cast<int>(list.entries.size())) {
            buffer[0] = '\0';
            return false;
        }
        std::strncpy(buffer, list.entries[static_cast<size_t>(index)].c_str(), size - 1);
        // strncpy writes no terminator when the entry fills the buffer, so the last byte is set by
        // hand.
        buffer[size - 1] = '\0';
        return true;
    }
    int ComboGetCount(DialogHandle, int id) override
    {
        return static_cast<int>(lists[id].entries.size());
    }
    void CheckButton(DialogHandle, int id, bool checked) override { checks[id] = checked; }
    bool IsButtonChecked(DialogHandle, int id) override { return checks[id]; }
    void EndDialog(DialogHandle, intptr_t result) override
    {
        ended = true;
        endResult = result;
    }
    void SendClose(DialogHandle dialog) override
    {
        ++closesSent;
        // The call is synchronous: the close has been handled completely before SendClose returns.
        // The dialog procedure is therefore re-entered from inside its own command handling and
        // must not rely on the record surviving this call.
        ScreenSaverConfigureDialog(dialog, win::WmClose, 0, 0);
    }

    std::string Selected(int id)
    {
        const List& list = lists[id];
        // The marker keeps "no selection" distinct from an entry with an empty text, and avoids
        // indexing the list with -1.
        return list.selected < 0 ? std::string("<none>") : list.entries[static_cast<size_t>(list.selected)];
    }
};

// Only an opaque token. FakeControls passes it on or ignores it and never dereferences it.
DialogHandle const kDialog = reinterpret_cast<DialogHandle>(0x2003);

// Gives each test its own directory tree, platform and controls. Store and SetThemes prepare what
// the dialog will find and so belong before the init message; Stored and StoredBytes look at the
// file afterwards.
class ConfigureDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes that run side by side out of each
        // other's files. A parameterised test's name contains a slash, which yields a nested
        // directory; create_directories makes the intermediate levels as well.
        root = fs::temp_directory_path() /
               ("quorvel-dialog-" + std::to_string(getpid()) + "-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An earlier process with the same id may have left files behind, and a stale settings
        // file would be taken for the test's own.
        fs::remove_all(root);
        fs::create_directories(root / "install");
        fs::create_directories(root / "windows");
        platform.hasInstallDir = true;
        platform.installDir = (root / "install").string();
        platform.windowsDirectory = (root / "windows").string();
        SetPlatform(&platform);
        SetDialogControls(&controls);
    }
    void TearDown() override
    {
        // Tests that never leave the dialog still own a record here. After a normal end the
        // pointer is null and the delete does nothing. Resetting it keeps the next test from
        // starting with a dangling record.
        delete settings;
        settings = nullptr;
        // Both registered pointers refer to members of this fixture, so they are withdrawn before
        // the fixture is destroyed.
        SetDialogControls(nullptr);
        SetPlatform(nullptr);
        fs::remove_all(root);
    }

    fs::path SettingsFile() const { return root / "install" / kSettingsFileName; }
    void SetThemes(std::vector<std::string> names)
    {
        // The key joins the directory and the extension with a bar. Assigning replaces the earlier
        // list, and a test that never calls this has no themes to find.
        platform.filesByPattern[platform.installDir + "|QVL"] = std::move(names);
    }
    // A stored record: the defaults with the changes the test makes.
    template <typename Change>
    Settings Store(Change change)
    {
        Settings record{Settings::DefaultsOnly{}};
        std::strcpy(record.installDir, platform.installDir.c_str());
        // Runs after the install directory is filled in, so a test can override that field as
        // well.
        change(record);
        std::ofstream out(SettingsFile(), std::ios::binary | std::ios::trunc);
        // The file is the memory image of the record, padding included, which is what makes the
        // byte-for-byte comparisons below meaningful.
        out.write(reinterpret_cast<const char*>(&record), sizeof record);
        return record;
    }
    Settings Stored() const
    {
        Settings record{Settings::DefaultsOnly{}};
        std::ifstream in(SettingsFile(), std::ios::binary);
        in.read(reinterpret_cast<char*>(&record), sizeof record);
        // A short or missing file fails the test here, but not fatally: the record is still
        // returned, with defaults wherever nothing was read.
        EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(sizeof record));
        return record;
    }
    // Gives an empty vector when the file does not exist.
    std::vector<char> StoredBytes() const
    {
        std::ifstream in(SettingsFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool Send(uint32_t message, uintptr_t wParam = 0)
    {
        return ScreenSaverConfigureDialog(kDialog, message, wParam, 0);
    }
    // The id fills the low word and leaves the high word, the notification code, at zero, as for a
    // button click or a menu choice.
    bool Command(int id) { return Send(win::WmCommand, static_cast<uintptr_t>(id)); }

    fs::path root;
    MemoryPlatform platform;
    FakeControls controls;
};

// The boxes show rates with two decimals and OK stores what is shown, so precision is lost on
// purpose here: 0.0033 is shown as "0.00" and stored as 0.0, and 0.126 becomes 0.13. Counts pass
// through unchanged, negative and maximal ones included.
TEST_F(ConfigureDialog, InitShowsTheRecordAndOkStoresItAsShown)
{
    SetThemes({"Traditional Theme 1.QVL", "Desert.QVL"});
    Store([](Settings& s) {
        s.timeRate = 0.0033;
        s.mutationRate = 0.126;
        s.maxPlants = -7;
        s.maxBugs = 2147483647;
        s.filterGraphics = 1;
        std::strcpy(s.resolution, "800x600 - Better quality");
    });
    EXPECT_TRUE(Send(win::WmInitDialog));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(controls.texts[dlg::kTimeRate], "0.00");
    EXPECT_EQ(controls.texts[dlg::kMutationRate], "0.13");
    EXPECT_EQ(controls.texts[dlg::kMaxPlants], "-7");
    EXPECT_EQ(controls.texts[dlg::kMaxBugs], "2147483647");
    EXPECT_EQ(controls.lists[dlg::kResolution].entries,
              (std::vector<std::string>{"320x240 - Best speed", "640x480 - Good quality",
                                        "800x600 - Better quality", "Desktop - Best quality"}));
    EXPECT_EQ(controls.Selected(dlg::kResolution), "800x600 - Better quality");
    EXPECT_EQ(controls.lists[dlg::kTheme].entries,
              (std::vector<std::string>{"Desert.QVL", "Traditional Theme 1.QVL"}));
    EXPECT_EQ(controls.Selected(dlg::kTheme), "Traditional Theme 1.QVL");
    EXPECT_TRUE(controls.checks[dlg::kFilterGraphics]);
    EXPECT_FALSE(controls.ended);

    EXPECT_TRUE(Command(dlg::kOk));
    EXPECT_TRUE(controls.ended);
    EXPECT_EQ(controls.endResult, 0);
    EXPECT_EQ(settings, nullptr);
    const Settings stored = Stored();
    EXPECT_EQ(stored.timeRate, 0.0);
    EXPECT_EQ(stored.mutationRate, 0.13);
    EXPECT_EQ(stored.maxPlants, -7);
    EXPECT_EQ(stored.maxBugs, 2147483647);
    EXPECT_EQ(stored.filterGraphics, 1);
    EXPECT_STREQ(stored.themeFile, "Traditional Theme 1.QVL");
    EXPECT_STREQ(stored.resolution, "800x600 - Better quality");
}

TEST_F(ConfigureDialog, OkReadsTheEditedControls)
{
    SetThemes({"b.QVL", "A.QVL", "c.qvl"});
    Store([](Settings&) {});
    Send(win::WmInitDialog);
    // Text without a leading number counts as 0, and a number past the 32-bit range is held at its
    // limit. Trailing words are ignored in both kinds of box.
    controls.texts[dlg::kMaxPlants] = "many";
    controls.texts[dlg::kMaxBugs] = "  99999999999 bugs";
    // Typed digits are parsed as they stand. The two-decimal rounding happens only when a record
    // is shown, so all seven decimals reach the file.
    controls.texts[dlg::kMutationRate] = "0.3333333";
    controls.texts[dlg::kTimeRate] = "-1e-3 per tick";
    // Position 2 of the sorted list A.QVL, b.QVL, c.qvl, although the names were supplied in
    // another order.
    controls.lists[dlg::kTheme].selected = 2;
    controls.lists[dlg::kResolution].selected = 3;
    controls.checks[dlg::kFilterGraphics] = true;
    EXPECT_TRUE(Command(dlg::kOk));
    const Settings stored = Stored();
    EXPECT_EQ(stored.maxPlants, 0);
    EXPECT_EQ(stored.maxBugs, INT32_MAX);
    EXPECT_EQ(stored.mutationRate, 0.3333333);
    EXPECT_EQ(stored.timeRate, -0.001);
    EXPECT_STREQ(stored.themeFile, "c.qvl");
    EXPECT_STREQ(stored.resolution, "Desktop - Best quality");
    EXPECT_EQ(stored.filterGraphics, 1);
}

// What the lists select for a stored text, and what OK then stores.
struct ListCase {
    // The text in the record before the dialog opens.
    const char* stored;
    const char* selected;
    // The text in the record after OK; with no selection, the first entry of the list.
    const char* storedOnOk;
};

class ResolutionList : public ConfigureDialog, public ::testing::WithParamInterface<ListCase> {};

// The match runs one way: the stored text must begin an entry, ignoring case. "8" finds the
// 800x600 entry and an empty text finds the first one, while a text longer than its entry finds
// nothing.
TEST_P(ResolutionList, SelectsTheFirstEntryBeginningWithTheStoredText)
{
    const ListCase c = GetParam();
    Store([&](Settings& s) { std::strcpy(s.resolution, c.stored); });
    Send(win::WmInitDialog);
    EXPECT_EQ(controls.Selected(dlg::kResolution), c.selected);
    Command(dlg::kOk);
    EXPECT_STREQ(Stored().resolution, c.storedOnOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionList,
    ::testing::Values(ListCase{"640x480 - Good quality", "640x480 - Good quality", "640x480 - Good quality"},
                      ListCase{"desktop", "Desktop - Best quality", "Desktop - Best quality"},
                      ListCase{"8", "800x600 - Better quality", "800x600 - Better quality"},
                      ListCase{"", "320x240 - Best speed", "320x240 - Best speed"},
                      ListCase{"1024x768", "<none>", "320x240 - Best speed"},
                      ListCase{"640x480 - Good quality and more", "<none>", "320x240 - Best speed"}));

// "Gone.QVL" matches no entry. The fallback is first in sorted order, not in the order found:
// autumn precedes Meadow because case does not count.
TEST_F(ConfigureDialog, DeletedThemeLeavesNoSelectionAndOkStoresTheFirstInOrder)
{
    SetThemes({"Meadow.QVL", "autumn.QVL", "Traditional Theme 1.QVL"});
    Store([](Settings& s) { std::strcpy(s.themeFile, "Gone.QVL"); });
    Send(win::WmInitDialog);
    EXPECT_EQ(controls.Selected(dlg::kTheme), "<none>");
    Command(dlg::kOk);
    EXPECT_STREQ(Stored().themeFile, "autumn.QVL");
}

TEST_F(ConfigureDialog, ThemeSelectionIgnoresCase)
{
    SetThemes({"Meadow.QVL", "Traditional Theme 1.QVL"});
    Store([](Settings& s) { std::strcpy(s.themeFile, "traditional theme 1.qvl"); });
    Send(win::WmInitDialog);
    EXPECT_EQ(controls.Selected(dlg::kTheme), "Traditional Theme 1.QVL");
}

// With no entry to fall back on, OK must leave the stored name alone rather than blank it.
TEST_F(ConfigureDialog, EmptyThemeFolderKeepsTheStoredTheme)
{
    Settings record{Settings::DefaultsOnly{}};
    std::strcpy(record.installDir, platform.installDir.c_str());
    EXPECT_FALSE(ListThemes(record, kDialog, dlg::kTheme));
    EXPECT_EQ(controls.ComboGetCount(kDialog, dlg::kTheme), 0);

    Store([](Settings& s) { std::strcpy(s.themeFile, "Mine.QVL"); });
    Send(win::WmInitDialog);
    Command(dlg::kOk);
    EXPECT_STREQ(Stored().themeFile, "Mine.QVL");
}

TEST_F(ConfigureDialog, ListThemesAddsEveryFoundName)
{
    SetThemes({"z.QVL", "a.QVL"});
    Settings record{Settings::DefaultsOnly{}};
    std::strcpy(record.installDir, platform.installDir.c_str());
    // The list id is arbitrary: the names go into whichever list the caller passes.
    EXPECT_TRUE(ListThemes(record, kDialog, 1234));
    EXPECT_EQ(controls.lists[1234].entries, (std::vector<std::string>{"a.QVL", "z.QVL"}));
}

// Cancel writes the file too, but from the record as loaded. The controls are changed first, so
// the byte comparison would reveal any edit that leaked in, and any field passed through its
// displayed form: 0.0033 would come back as 0.0.
TEST_F(ConfigureDialog, CancelSavesTheRecordAsLoaded)
{
    SetThemes({"a.QVL", "b.QVL"});
    const Settings original = Store([](Settings& s) {
        s.maxPlants = 12;
        s.timeRate = 0.0033;
        // Bytes after a text's terminator and the padding are kept as loaded.
        std::memset(s.themeFile, '#', sizeof s.themeFile);
        std::strcpy(s.themeFile, "b.QVL");
        s.padding[1] = 0xAB;
    });
    // Taken before init, so changes made while loading would show as well.
    const std::vector<char> before = StoredBytes();
    Send(win::WmInitDialog);
    controls.texts[dlg::kMaxPlants] = "999";
    controls.texts[dlg::kTimeRate] = "0.5";
    controls.lists[dlg::kTheme].selected = 0;
    controls.checks[dlg::kFilterGraphics] = true;
    EXPECT_TRUE(Command(dlg::kCancel));
    EXPECT_TRUE(controls.ended);
    EXPECT_EQ(controls.endResult, 0);
    EXPECT_EQ(settings, nullptr);
    EXPECT_EQ(StoredBytes(), before);
    EXPECT_EQ(Stored().timeRate, original.timeRate);
}

TEST_F(ConfigureDialog, EveryWayOutSavesAndEndsWithZero)
{
    // 0 stands for the close message, which has no command id.
    for (const int way : {dlg::kOk, dlg::kCancel, 0}) {
        SCOPED_TRACE(way);
        // With the file gone, finding one afterwards proves that this way out wrote it.
        fs::remove(SettingsFile());
        // Clears `ended` and `endResult`, which would otherwise still hold the previous round's
        // success.
        controls = FakeControls{};
        EXPECT_TRUE(Send(win::WmInitDialog));
        // No file existed: the defaults were loaded and are written now.
        EXPECT_TRUE(way == 0 ? Send(win::WmClose) : Command(way));
        EXPECT_TRUE(controls.ended);
        EXPECT_EQ(controls.endResult, 0);
        EXPECT_EQ(settings, nullptr);
        ASSERT_EQ(fs::file_size(SettingsFile()), 808u);
        const Settings stored = Stored();
        EXPECT_EQ(stored.maxPlants, 40);
        EXPECT_EQ(stored.maxBugs, 250);
        EXPECT_STREQ(stored.installDir, platform.installDir.c_str());
    }
}

// No init message has been sent, so there is no record. The close must still end the dialog, and
// must not create a file.
TEST_F(ConfigureDialog, CloseWithoutRecordOnlyEnds)
{
    EXPECT_TRUE(Send(win::WmClose));
    EXPECT_TRUE(controls.ended);
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(ConfigureDialog, EscapeAndOtherCommandsAreNotHandled)
{
    Store([](Settings&) {});
    Send(win::WmInitDialog);
    const auto before = StoredBytes();
    controls.texts[dlg::kMaxPlants] = "1";
    // The low word names the edit control and the high word holds a notification code. A handler
    // that looked at the low word alone would mistake such notifications for clicks.
    const uintptr_t editChanged = (0x0300u << 16) | dlg::kMaxPlants;
    EXPECT_FALSE(Command(dlg::kEscapeCancel));
    EXPECT_FALSE(Send(win::WmCommand, editChanged));
    EXPECT_FALSE(Command(dlg::kTheme));
    EXPECT_FALSE(Send(win::WmPaint));
    EXPECT_FALSE(controls.ended);
    EXPECT_EQ(controls.closesSent, 0);
    EXPECT_NE(settings, nullptr);
    EXPECT_EQ(StoredBytes(), before);
}

TEST_F(ConfigureDialog, HelpOpensTheInstallDirectoryPageAndStaysOpen)
{
    Store([](Settings&) {});
    Send(win::WmInitDialog);
    EXPECT_TRUE(Command(dlg::kHelp));
    EXPECT_FALSE(controls.ended);
    ASSERT_EQ(platform.shellOpened.size(), 1u);
    EXPECT_EQ(platform.shellOpened[0], "\"" + (root / "install" / "Help.html").string() + "\"");

    // A directory that ends in a separator gets no second one; no directory
    // gives the bare name.
    std::strcpy(settings->installDir, (platform.installDir + kPathSeparator).c_str());
    Command(dlg::kHelp);
    settings->installDir[0] = '\0';
    Command(dlg::kHelp);
    ASSERT_EQ(platform.shellOpened.size(), 3u);
    EXPECT_EQ(platform.shellOpened[1], platform.shellOpened[0]);
    EXPECT_EQ(platform.shellOpened[2], "\"Help.html\"");
}

TEST_F(ConfigureDialog, UncheckingTheFilterStoresZero)
{
    Store([](Settings& s) { s.filterGraphics = 1; });
    Send(win::WmInitDialog);
    controls.checks[dlg::kFilterGraphics] = false;
    Command(dlg::kOk);
    EXPECT_EQ(Stored().filterGraphics, 0);
}

// -DBL_MAX with two decimals is a minus sign, 309 digits and ".00", 313 characters in all. The
// first 259 are the sign and 258 digits, about -1.8e257, which is why the bound is -1e250 and the
// value stays finite.
TEST_F(ConfigureDialog, HugeStoredRateIsShownAndReadBackSafely)
{
    Store([](Settings& s) { s.mutationRate = -DBL_MAX; });
    Send(win::WmInitDialog);
    EXPECT_GT(controls.texts[dlg::kMutationRate].size(), 300u);
    Command(dlg::kOk);
    // The box holds more than a 260-byte buffer takes: the first 259
    // characters are read, still a finite number.
    const double stored = Stored().mutationRate;
    EXPECT_LT(stored, -1e250);
    EXPECT_TRUE(std::isfinite(stored));
}

struct DecimalCase {
    const char* text;
    double value;
};

// --- The extras -----------------------------------------------------------------

TEST_F(ConfigureDialog, TheExtrasFileShowsInItsBoxesAndOkWritesThem)
{
    struct Case {
        const char* file;  // null: no extras file
        bool statistics;
        bool keepWorld;
    };
    // The cases cover a missing file, keys under a section header, a key without a section in
    // lower case with a CR LF end, and an unknown value that counts as off. The last one also has
    // an unreadable line in the middle and no final line feed.
    const Case cases[] = {
        {nullptr, false, false},
        {"[Extras]\nShowStatistics=1\nKeepWorldBetweenRuns=0\n", true, false},
        {"keepworldbetweenruns = yes\r\n", false, true},
        {"ShowStatistics=maybe\n\x01\xff garbage\nKeepWorldBetweenRuns=on", false, true},
    };
    const fs::path extrasFile = root / "install" / kExtrasFileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "no file");
        // The previous round's OK wrote this file, so the "no file" state has to be restored
        // explicitly.
        fs::remove(extrasFile);
        if (c.file != nullptr) {
            std::ofstream(extrasFile, std::ios::binary) << c.file;
        }
        controls = FakeControls{};
        Send(win::WmInitDialog);
        EXPECT_EQ(controls.checks[dlg::kShowStatistics], c.statistics);
        EXPECT_EQ(controls.checks[dlg::kKeepWorld], c.keepWorld);

        // The user turns both over; OK stores what the boxes show.
        controls.checks[dlg::kShowStatistics] = !c.statistics;
        controls.checks[dlg::kKeepWorld] = !c.keepWorld;
        Command(dlg::kOk);
        Extras stored;
        // The file is read back with Extras::Load rather than compared as text, so its exact
        // layout is left open.
        ASSERT_TRUE(stored.Load(extrasFile.string()));
        EXPECT_EQ(stored.showStatistics, !c.statistics);
        EXPECT_EQ(stored.keepWorld, !c.keepWorld);
        EXPECT_EQ(fs::file_size(SettingsFile()), 808u);  // and the record as ever
    }
}

TEST_F(ConfigureDialog, CancelAndCloseWriteNothingToTheExtrasFile)
{
    const fs::path extrasFile = root / "install" / kExtrasFileName;
    // The leading comment line belongs to the user. Any rewrite, even one with the same values,
    // could lose it, so the whole text is compared.
    const std::string text = "; mine\nShowStatistics=1\n";
    for (const bool haveFile : {false, true}) {
        for (const int way : {dlg::kCancel, 0}) {
            SCOPED_TRACE(std::to_string(haveFile) + " " + std::to_string(way));
            fs::remove(extrasFile);
            if (haveFile) {
                std::ofstream(extrasFile, std::ios::binary) << text;
            }
            controls = FakeControls{};
            Send(win::WmInitDialog);
            // Both boxes are set against the file's content, so an unwanted save would change it.
            // Without a file, the second box still differs from its default.
            controls.checks[dlg::kShowStatistics] = false;
            controls.checks[dlg::kKeepWorld] = true;
            way == 0 ? Send(win::WmClose) : Command(way);
            EXPECT_TRUE(controls.ended);
            if (haveFile) {
                std::ifstream in(extrasFile, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
            } else {
                EXPECT_FALSE(fs::exists(extrasFile));
            }
        }
    }
}

// The record's controls keep the places of the 247 x 246 dialog they were
// laid out for; the extras come after them in the table (so last in the tab
// order) and below them on the screen, inside the taller dialog.
TEST(DialogTemplate, TheExtrasComeAfterAndBelowTheRecordsControls)
{
    const int count = static_cast<int>(std::size(dlg::kControls));
    // Fatal on a mismatch, because the index arithmetic below relies on exactly three controls
    // following the record's.
    ASSERT_EQ(count, dlg::kRecordControlCount + 3);
    for (int i = 0; i < count; ++i) {
        const dlg::Control& c = dlg::kControls[i];
        SCOPED_TRACE(c.text != nullptr ? c.text : std::to_string(c.id));
        if (i < dlg::kRecordControlCount) {
            EXPECT_TRUE(c.id <= dlg::kFilterGraphics || c.id == dlg::kNoId);
            EXPECT_LE(c.x + c.width, 247);
            // A drop-down list's height is that of its open list.
            EXPECT_LE(c.y + (c.kind == dlg::Kind::DropDownList ? 14 : c.height), 246);
        } else {
            EXPECT_GE(c.y, 245);
            EXPECT_LE(c.x + c.width, dlg::kWidth);
            EXPECT_LE(c.y + c.height, dlg::kHeight);
        }
    }
    EXPECT_EQ(dlg::kControls[count - 2].id, dlg::kShowStatistics);
    EXPECT_STREQ(dlg::kControls[count - 2].text, "Show statistics");
    EXPECT_EQ(dlg::kControls[count - 1].id, dlg::kKeepWorld);
    EXPECT_STREQ(dlg::kControls[count - 1].text, "Keep the world between runs");
}

// An exponent without digits is ignored, so "1e+" is 1. Overflow is held at plus or minus DBL_MAX
// and underflow gives 0, so the result is finite in each of these cases. Hexadecimal is not read:
// "0x10" stops after the 0.
TEST(DialogNumbers, LeadingDecimal)
{
    const DecimalCase cases[] = {
        {"", 0.0},          {"abc", 0.0},       {"0.25", 0.25},      {"  +0.5x", 0.5},
        {"-.5", -0.5},      {"3.", 3.0},        {".", 0.0},          {"-", 0.0},
        {"1e3", 1000.0},    {"1e", 1.0},        {"2E-1z", 0.2},      {"1e+", 1.0},
        {"nan", 0.0},       {"inf", 0.0},       {"-infinity", 0.0},  {"0x10", 0.0},
        {"1e999", DBL_MAX}, {"-1e999", -DBL_MAX}, {"1e-999", 0.0},   {"0,5", 0.0},
    };
    for (const DecimalCase& c : cases) {
        EXPECT_EQ(LeadingDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

// Reads an optional sign and digits after white space and stops at the first other character, so
// "3.9" gives 3 without rounding. Values past either end are held at INT32_MAX or INT32_MIN, even
// with more digits than 64 bits can hold.
TEST(DialogNumbers, LeadingInteger32)
{
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"plants", 0},
        {"40", 40},
        {" \t-12abc", -12},
        {"+7", 7},
        {"3.9", 3},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"0x1F", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeadingInteger32(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(DialogNumbers, FormatUsesAPointInEveryLocale)
{
    EXPECT_EQ(FormatRate(0.0033), "0.00");
    EXPECT_EQ(FormatRate(0.005), "0.01");  // 0.005 is just above the half in binary
    EXPECT_EQ(FormatRate(-1.0), "-1.00");
    EXPECT_EQ(FormatCount(INT32_MIN), "-2147483648");
    // A null locale only queries. The name is copied at once because later setlocale calls may
    // overwrite the returned storage.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        // Leaving here needs no restoring, since a failed setlocale changes nothing.
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(FormatRate(0.5), "0.50");
    EXPECT_EQ(LeadingDecimal("0.75"), 0.75);
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// Equal names keep the order of adding: "alpha" goes in after "Alpha". The five insertions land at
// positions 0, 0, 2, 1 and 3. A prefix search returns the first match, so "b" gives 2, and an
// empty prefix matches any first entry but finds nothing in an empty list.
TEST(DialogLists, SortedInsertAndPrefixSearch)
{
    std::vector<std::string> entries;
    for (const char* name : {"beta", "Alpha", "gamma", "alpha", "BETA2"}) {
        entries.insert(entries.begin() + static_cast<long>(SortedInsertIndex(entries, name)), name);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Alpha", "alpha", "beta", "BETA2", "gamma"}));
    EXPECT_EQ(FindPrefix(entries, "ALPHA"), 0);
    EXPECT_EQ(FindPrefix(entries, "beta2"), 3);
    EXPECT_EQ(FindPrefix(entries, "b"), 2);
    EXPECT_EQ(FindPrefix(entries, ""), 0);
    EXPECT_EQ(FindPrefix(entries, "delta"), -1);
    EXPECT_EQ(FindPrefix({}, ""), -1);
}

// Theme names sort as the system's sorted lists sort them, so that "the first
// theme" is the same one everywhere: case never counts, accented letters go
// with their plain ones, hyphens and apostrophes are passed over, and signs
// come before digits, digits before letters. Each row is the order a sorted
// list box of the Windows build shows (seen under Wine).
TEST(DialogLists, SortsLikeTheSystemsLists)
{
    // Names outside ASCII are spelled as bytes. The literal with the sharp s is split because the
    // hexadecimal escape would otherwise take the following "e" as one more digit.
    const std::vector<std::vector<std::string>> orders = {
        {"alpine.QVL", "Meadow.QVL", "zebra.QVL"},
        {"Eagle.QVL", "\xC3\x89t\xC3\xA9.QVL", "Forest.QVL"},   // Été between E and F
        {"Ete.QVL", "\xC3\xA9te.QVL", "Etf.QVL"},                // the accent decides last
        {"Coal.QVL", "Coop.QVL", "Coo-p.QVL", "Co-op.QVL", "Cop.QVL"},  // the hyphen counts last
        {"its.QVL", "it's.QVL"},
        {"Night Garden Theme.QVL", "Nightfall.QVL"},              // a blank before letters
        {"_Dark.QVL", "~Tilde.QVL", "1 Theme.QVL", "a.QVL"},      // signs, digits, letters
        {"Stra\xC3\x9F" "e.QVL", "Strasze.QVL"},                  // sharp s as "ss"
        {"Oslo.QVL", "\xC3\x98sterbro.QVL", "Oz.QVL"},           // O with stroke as O
        {"Caf\xE9.QVL", "Cafg.QVL"},                              // a Latin-1 byte as its letter
    };
    for (const std::vector<std::string>& sorted : orders) {
        // Added in reverse, each name must land in its place.
        std::vector<std::string> entries;
        // A name that compares equal is inserted behind the one already there. Going backwards, a
        // pair such as "its" and "it's" comes out right only if the comparison really tells them
        // apart; forwards, a tie would pass unnoticed.
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            entries.insert(entries.begin() + static_cast<long>(SortedInsertIndex(entries, it->c_str())),
                           *it);
        }
        EXPECT_EQ(entries, sorted);
    }
}

}  // namespace
