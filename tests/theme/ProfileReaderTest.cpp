#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ThemeFixture.h"
#include "theme/ProfileReader.h"

using themetest::TempDir;

namespace {

class ProfileReaderTest : public ::testing::Test {
protected:
    TempDir dir;
    ProfileReader reader;

    void OpenText(const std::string& text)
    {
        ASSERT_TRUE(reader.Open(dir.Write("t.QVL", text).c_str()));
    }
    // The value of `key`, or "<none>" when the lookup fails.
    std::string Get(const char* key)
    {
        char out[512];
        std::memset(out, '#', sizeof out);
        out[sizeof out - 1] = '\0';
        if (!reader.GetString(key, out)) {
            EXPECT_EQ(out[0], '#') << "a failed lookup must leave the output untouched";
            return "<none>";
        }
        return out;
    }
};

TEST(ProfileReaderMatch, PrefixEitherWayIgnoringCaseButNotEmpty)
{
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    } cases[] = {
        {"bugscale = 2.5", "BugScale", true},
        {"Bug", "BugFile15", true},       // the line begins the key
        {"BugFile150=x", "BugFile15", true},
        {"BugFile1=x", "BugFile15", false},
        {"[theme]", "[Theme]", true},
        {"", "BugScale", false},
        {"BugScale", "", false},
        {"", "", false},
        {"\xC4x", "\xE4x", false},  // only ASCII letters fold
        {"PlantScale", "BugScale", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileReader::Match(c.a, c.b), c.expected) << c.a << " | " << c.b;
    }
}

TEST_F(ProfileReaderTest, EntriesCommentsAndTrimming)
{
    OpenText(
        "[Theme]\n"
        "bugscale = 2.5\n"
        "BackgroundFile =  back ground.bmp\t ; the picture\n"
        "PlantScale=\n"
        "Title = a;b\n");
    ASSERT_TRUE(reader.FindSection("Theme"));
    EXPECT_STREQ(reader.section, "[Theme]");
    EXPECT_EQ(reader.lineNumber, 2);
    float scale = -1.0f;
    EXPECT_TRUE(reader.GetNumber("BugScale", &scale));
    EXPECT_FLOAT_EQ(scale, 2.5f);
    EXPECT_EQ(Get("BackgroundFile"), "back ground.bmp");
    scale = -1.0f;
    EXPECT_TRUE(reader.GetNumber("PlantScale", &scale));  // empty value
    EXPECT_EQ(scale, 0.0f);
    EXPECT_EQ(Get("Title"), "a");
    EXPECT_EQ(Get("PlantScale"), "");
}

TEST_F(ProfileReaderTest, PrefixMatchesAndStrayLines)
{
    OpenText(
        "[Theme]\n"
        "BugFile150 = b150.bmp\n"
        "Bug\n"
        "BugFile0 = b0.bmp\n");
    ASSERT_TRUE(reader.FindSection("[Theme]"));
    // The next line of the section is the entry for BugFile150.
    EXPECT_EQ(Get("BugFile15"), "b150.bmp");
    // "Bug" begins every bug key; the lookup that meets it fails, and the
    // search does not go on to later lines.
    EXPECT_EQ(Get("BugFile0"), "<none>");
    EXPECT_EQ(Get("BugFile0"), "b0.bmp");
}

TEST_F(ProfileReaderTest, LookupWrapsToTheSectionStartAndStopsWhereItBegan)
{
    OpenText(
        "Early = before any section\n"
        "[Other]\n"
        "Only = other\n"
        "[Theme]\n"
        "A = 1\n"
        "B = 2\n"
        "C = 3\n"
        "[Last]\n"
        "D = 4\n");
    ASSERT_TRUE(reader.FindSection("Theme"));
    EXPECT_EQ(Get("C"), "3");
    EXPECT_EQ(Get("A"), "1");  // behind the position: found after the wrap
    EXPECT_EQ(Get("B"), "2");
    EXPECT_EQ(Get("D"), "<none>");
    EXPECT_EQ(Get("Only"), "<none>");
    EXPECT_EQ(Get("Early"), "<none>");
    // Descending order: every lookup wraps once and still finds its key.
    EXPECT_EQ(Get("C"), "3");
    EXPECT_EQ(Get("B"), "2");
    EXPECT_EQ(Get("A"), "1");
}

TEST_F(ProfileReaderTest, MissingSectionOrFileFindsNothing)
{
    OpenText("[Other]\nBugScale = 3\n");
    EXPECT_FALSE(reader.FindSection("Theme"));
    EXPECT_EQ(Get("BugScale"), "<none>");
    EXPECT_EQ(Get("BugScale"), "<none>");
    EXPECT_TRUE(reader.Close());
    EXPECT_FALSE(reader.Close());

    ProfileReader closed;
    EXPECT_FALSE(closed.Open((dir.path / "missing.QVL").string().c_str()));
    EXPECT_FALSE(closed.FindSection("Theme"));
    float value = 7.0f;
    EXPECT_FALSE(closed.GetNumber("BugScale", &value));
    EXPECT_EQ(value, 7.0f);
}

TEST_F(ProfileReaderTest, LongLinesAreCutAt511Characters)
{
    const std::string longValue(600 - 2, 'v');
    OpenText("[Theme]\nK=" + longValue + "\nNext = n\n");
    ASSERT_TRUE(reader.FindSection("Theme"));
    reader.ReadLine();
    EXPECT_EQ(std::strlen(reader.line), 511u);
    EXPECT_EQ(reader.lineNumber, 2);  // the cut does not count a line
    reader.ReadLine();
    EXPECT_EQ(std::string(reader.line), std::string(600 - 511, 'v'));
    EXPECT_EQ(reader.lineNumber, 3);

    // An entry cut at the limit is unusable.
    ASSERT_TRUE(reader.FindSection("Theme"));
    EXPECT_EQ(Get("K"), "<none>");
    // The longest usable value: 509 characters after "K=".
    OpenText("[Theme]\nK=" + std::string(509, 'w') + "\n");
    ASSERT_TRUE(reader.FindSection("Theme"));
    EXPECT_EQ(Get("K"), "<none>");  // 511 stored characters count as cut
    OpenText("[Theme]\nK=" + std::string(508, 'w') + "\n");
    ASSERT_TRUE(reader.FindSection("Theme"));
    EXPECT_EQ(Get("K"), std::string(508, 'w'));
}

TEST_F(ProfileReaderTest, CrLfFilesReadAsTheirLfTwins)
{
    const std::string lf =
        "[Theme]\n"
        "BugFile0 = sheets\\b0.bmp ; comment\n"
        "Odd = a\rb\r\n"
        "BugScale = 1.5\n"
        "Tail = end\r";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    for (const std::string& text : {lf, crlf}) {
        OpenText(text);
        ASSERT_TRUE(reader.FindSection("Theme"));
        EXPECT_EQ(Get("BugFile0"), "sheets\\b0.bmp");
        EXPECT_EQ(Get("Odd"), "a\rb");  // a CR not before an LF stays
        EXPECT_EQ(reader.lineNumber, 4);
        float scale = 0.0f;
        EXPECT_TRUE(reader.GetNumber("BugScale", &scale));
        EXPECT_FLOAT_EQ(scale, 1.5f);
        EXPECT_EQ(Get("Tail"), "end");
    }
}

TEST_F(ProfileReaderTest, NumbersAreDecimalOnly)
{
    struct Case {
        const char* value;
        float expected;
    } cases[] = {
        {"2", 2.0f},        {"  -0.25x", -0.25f}, {"1e2", 100.0f}, {"3.", 3.0f},
        {".5", 0.5f},       {"+4", 4.0f},         {"1e", 1.0f},    {"0x10", 0.0f},
        {"inf", 0.0f},      {"nan", 0.0f},        {"abc", 0.0f},   {"0.1", 0.1f},
    };
    for (const Case& c : cases) {
        OpenText(std::string("[Theme]\nBugScale=") + c.value + "\n");
        ASSERT_TRUE(reader.FindSection("Theme"));
        float value = -99.0f;
        EXPECT_TRUE(reader.GetNumber("BugScale", &value)) << c.value;
        EXPECT_EQ(value, c.expected) << c.value;
    }
}

TEST_F(ProfileReaderTest, SearchStartingPastTheSectionEnds)
{
    OpenText("[Theme]\nA = 1\n[Other]\nx\nx\nx\nx\n");
    ASSERT_TRUE(reader.FindSection("Theme"));
    // A position beyond every line of the section can never come round
    // again; the search must still end.
    reader.lineNumber = 50;
    EXPECT_EQ(Get("Missing"), "<none>");
}

}  // namespace
