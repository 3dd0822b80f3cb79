/*
 * Checks two layers of one job: a text function that sets one key in one section of INI text, and
 * a shared library's exported function that makes such an edit in a file on disk. The first takes
 * a string and returns a string, so it is driven by a table of before and after texts and by byte
 * strings. The second is loaded with dlopen and finds its file through HOME and XDG_CONFIG_HOME,
 * so the fixture points both at a scratch directory before each test and restores the process's
 * own values afterwards.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/ProfileWriter.h"

namespace fs = std::filesystem;

namespace {

struct ProfileCase {
    const char* name;
    const char* before;
    const char* after;
};

// Matching ignores letter case and blanks, but a replaced line takes the caller's spelling:
// "scrnsave.exe = x.scr" becomes "SCRNSAVE.EXE=Quorvel!.scr", while the header line keeps its own.
// A header needs its closing bracket, so "[boot" opens no section and a new one is appended. An
// empty text gets LF line ends.
const ProfileCase kCases[] = {
    {"new file", "", "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"},
    {"value replaced, everything else kept",
     "; Windows\r\n[boot]\r\nshell=Explorer.exe\r\nSCRNSAVE.EXE=old.scr\r\nmouse.drv=mouse.drv\r\n\r\n"
     "[386Enh]\r\nwoafont=dosapp.fon\r\n",
     "; Windows\r\n[boot]\r\nshell=Explorer.exe\r\nSCRNSAVE.EXE=Quorvel!.scr\r\nmouse.drv=mouse.drv\r\n\r\n"
     "[386Enh]\r\nwoafont=dosapp.fon\r\n"},
    {"names matched without case and blanks", "  [ BooT ]  \n  scrnsave.exe = x.scr  \nother=1\n",
     "  [ BooT ]  \nSCRNSAVE.EXE=Quorvel!.scr\nother=1\n"},
    {"key added after the section's last entry", "[boot]\nshell=a\n\n[drivers]\nwave=x\n",
     "[boot]\nshell=a\nSCRNSAVE.EXE=Quorvel!.scr\n\n[drivers]\nwave=x\n"},
    {"section added at the end of a file without a last line end", "[drivers]\nwave=x",
     "[drivers]\nwave=x\n[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"},
    {"header is the last line", "[boot]", "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"},
    {"CRLF file gets CRLF lines", "[fonts]\r\na=b\r\n",
     "[fonts]\r\na=b\r\n[boot]\r\nSCRNSAVE.EXE=Quorvel!.scr\r\n"},
    {"same key in another section untouched", "[other]\nSCRNSAVE.EXE=a\n",
     "[other]\nSCRNSAVE.EXE=a\n[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"},
    {"similar names do not match", "[bootx]\n[boot\nSCRNSAVE.EXEX=1\n",
     "[bootx]\n[boot\nSCRNSAVE.EXEX=1\n[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"},
    {"comments are no entries", "[boot]\n;SCRNSAVE.EXE=a\n",
     "[boot]\n;SCRNSAVE.EXE=a\nSCRNSAVE.EXE=Quorvel!.scr\n"},
    {"first of two sections, first of two keys", "[boot]\nSCRNSAVE.EXE=1\nSCRNSAVE.EXE=2\n[boot]\nSCRNSAVE.EXE=3\n",
     "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\nSCRNSAVE.EXE=2\n[boot]\nSCRNSAVE.EXE=3\n"},
    {"empty value replaced", "[boot]\nSCRNSAVE.EXE=\n", "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"},
};

TEST(ProfileWriter, SetsTheEntryAndKeepsEveryOtherLine)
{
    for (const ProfileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string once = SetProfileEntry(c.before, "boot", "SCRNSAVE.EXE", "Quorvel!.scr");
        EXPECT_EQ(once, c.after);
        // Written twice, the result is the same as once.
        EXPECT_EQ(SetProfileEntry(once, "boot", "SCRNSAVE.EXE", "Quorvel!.scr"), once);
    }
}

TEST(ProfileWriter, KeepsBytesThatAreNotText)
{
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length. Without it the conversion from a C string
    // would stop at the zero byte after \xff, and the section and key would never reach the
    // function.
    const std::string before = "[x]\na=\xff\0\x01\n[boot]\nSCRNSAVE.EXE=y\n"s;
    // In the second call below, the lone CR at the end counts as data and not as a line end: it
    // stays, an LF follows it, and the added lines end in LF alone.
    EXPECT_EQ(SetProfileEntry(before, "boot", "SCRNSAVE.EXE", "Quorvel!.scr"),
              "[x]\na=\xff\0\x01\n[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"s);
    // Without the section: appended after a last line that has no line end.
    EXPECT_EQ(SetProfileEntry("[x]\na=\0\r"s, "boot", "SCRNSAVE.EXE", "Quorvel!.scr"),
              "[x]\na=\0\r\n[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n"s);
}

using RegisterFunction = int (*)(int, int, int);

class RegisterScreenSaver : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function early, yet TearDown still runs. The variables are
    // therefore saved before the first ASSERT, and library stays null if dlopen fails.
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("quorvel-install-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        // Only home is created; config is left missing so that the library has to create its own
        // directories.
        fs::create_directories(root / "home");
        SaveVariable("HOME", savedHome, hadHome);
        SaveVariable("XDG_CONFIG_HOME", savedConfig, hadConfig);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        library = dlopen(QUORVEL_INSTALL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // dlsym looks the name up literally, so the export must be unmangled, and nothing checks
        // that its signature matches RegisterFunction.
        reg = reinterpret_cast<RegisterFunction>(dlsym(library, "RegisterScreenSaver"));
        ASSERT_NE(reg, nullptr);
    }
    void TearDown() override
    {
        if (library != nullptr) {
            dlclose(library);
        }
        RestoreVariable("HOME", savedHome, hadHome);
        RestoreVariable("XDG_CONFIG_HOME", savedConfig, hadConfig);
        fs::remove_all(root);
    }
    // Copies the value, since a later setenv may invalidate the pointer from getenv. The flag
    // tells an unset variable from an empty one, which RestoreVariable needs to choose between
    // setenv and unsetenv.
    static void SaveVariable(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = had ? v : "";
    }
    static void RestoreVariable(const char* name, const std::string& value, bool had)
    {
        if (had) {
            setenv(name, value.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the library reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path Ini() const { return root / "config" / "quorvel" / "System.ini"; }

    fs::path root;
    void* library = nullptr;
    RegisterFunction reg = nullptr;
    std::string savedHome, savedConfig;
    bool hadHome = false, hadConfig = false;
};

TEST_F(RegisterScreenSaver, CreatesTheDirectoryAndFile)
{
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_EQ(Read(Ini()), "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n");
    EXPECT_EQ(reg(-1, 12345, 7), 0);
    EXPECT_EQ(Read(Ini()), "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n");
    // Nothing is left behind from the atomic writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(Ini().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(RegisterScreenSaver, ReplacesTheValueAndKeepsTheOtherEntries)
{
    Write(Ini(), "[boot]\r\nshell=Explorer.exe\r\nscrnsave.exe=Other.scr\r\n[drivers]\r\nwave=x\r\n");
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_EQ(Read(Ini()), "[boot]\r\nshell=Explorer.exe\r\nSCRNSAVE.EXE=Quorvel!.scr\r\n[drivers]\r\nwave=x\r\n");
}

TEST_F(RegisterScreenSaver, WithoutConfigDirectoryUsesTheHomeDirectory)
{
    // A relative configuration directory does not count.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_EQ(Read(root / "home" / ".config" / "quorvel" / "System.ini"),
              "[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n");
    unsetenv("XDG_CONFIG_HOME");
    // Removed so that the check below can only pass if the second call creates the file again.
    fs::remove_all(root / "home" / ".config");
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(root / "home" / ".config" / "quorvel" / "System.ini"));
}

TEST_F(RegisterScreenSaver, UpdatesALinkedFileWhereItLives)
{
    Write(root / "elsewhere" / "real.ini", "[a]\nb=c\n");
    fs::create_directories(Ini().parent_path());
    fs::create_symlink(root / "elsewhere" / "real.ini", Ini());
    EXPECT_EQ(reg(0, 0, 0), 0);
    // Renaming a new file over the link would leave a plain file here and the old text in
    // real.ini.
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_EQ(Read(root / "elsewhere" / "real.ini"), "[a]\nb=c\n[boot]\nSCRNSAVE.EXE=Quorvel!.scr\n");
}

TEST_F(RegisterScreenSaver, UnreadableFileIsLeftAloneAndStillReturnsZero)
{
    // A directory in the file's place cannot be read as a file.
    fs::create_directories(Ini());
    // The return value is zero on failure too, so only the state on disk shows what the call did.
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_TRUE(fs::is_directory(Ini()));
    // A file in the directory's place: nothing can be written.
    fs::remove_all(root / "config");
    Write(root / "config", "not a directory");
    EXPECT_EQ(reg(0, 0, 0), 0);
    EXPECT_EQ(Read(root / "config"), "not a directory");
}

}  // namespace
