// Files that are not what they seem at the paths the programs read and write:
// devices, FIFOs, links, dangling links, folders, read-only files. Device
// nodes are made here with mknod (never the system's own /dev), which takes
// root: without it those rows are skipped. Every operation runs with a time
// limit, so that one that would wait for ever fails instead of hanging.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "files/FileAccess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The kinds of path the tests try. Make builds each one on disk, and the write test's switch holds
// the result expected for each, so a new value needs a case in both: that switch has no default,
// and without a case the new kind would get just the checks that follow it.
enum class Node { Regular, Missing, NullDevice, FullDevice, Fifo, Link, DanglingLink, Folder, ReadOnly, LinkLoop };

struct Case {
    const char* name;
    Node node;
};

// Both table tests walk these rows in order. The names appear in failure traces and in the message
// for a skipped row.
const Case kCases[] = {
    {"regular", Node::Regular},          {"missing", Node::Missing},
    {"null device", Node::NullDevice},   {"full device", Node::FullDevice},
    {"FIFO", Node::Fifo},                {"link", Node::Link},
    {"dangling link", Node::DanglingLink}, {"folder", Node::Folder},
    {"read-only file", Node::ReadOnly},  {"loop of links", Node::LinkLoop},
};

bool IsDevice(Node node)
{
    return node == Node::NullDevice || node == Node::FullDevice;
}

// A file that cannot be opened gives an empty string, not an exception, so a comparison with "new"
// simply fails. On a FIFO the open waits for a writer and the read goes on until the write end is
// closed.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // The process id and the test name keep tests that run at the same time out of each
        // other's folder.
        dir = fs::path(tmp != nullptr ? tmp : "/tmp") /
              ("files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Owner rights are put back first, since a folder without write permission cannot be
        // emptied. Errors are ignored here so that cleaning up does not throw.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    // Makes the node of `c` at dir/"node"; false when it takes root.
    bool Make(Node node)
    {
        // The folder must be empty when this is called: create_symlink throws if the name is
        // taken. Both table tests therefore clear and recreate it for every row.
        const fs::path path = dir / "node";
        switch (node) {
        case Node::Regular:
            WriteText(path, "old");
            return true;
        case Node::Missing:
            return true;
        case Node::NullDevice:
        case Node::FullDevice:
            // Linux device numbers: major 1 with minor 3 is the null device, with minor 7 the full
            // one.
            return ::mknod(path.c_str(), S_IFCHR | 0666,
                           makedev(1, node == Node::NullDevice ? 3 : 7)) == 0;
        case Node::Fifo:
            return ::mkfifo(path.c_str(), 0666) == 0;
        case Node::Link:
            WriteText(dir / "target", "old");
            // A relative target is resolved from the link's own folder, so this points at
            // dir/"target" whatever the working directory is.
            fs::create_symlink("target", path);
            return true;
        case Node::DanglingLink:
            fs::create_symlink("target", path);
            return true;
        case Node::Folder:
            fs::create_directory(path);
            return true;
        case Node::ReadOnly:
            WriteText(path, "old");
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            return true;
        case Node::LinkLoop:
            // node leads to other and other back to node, so following either one fails with a
            // loop error.
            fs::create_symlink("other", path);
            fs::create_symlink("node", dir / "other");
            return true;
        }
        return false;
    }

    // Looks at the node itself without following links, so a link that had been replaced by a
    // regular file would show as a change of type. A missing node gives not_found.
    fs::file_type TypeNow() const { return fs::symlink_status(dir / "node").type(); }

    // Relies on temporary files ending in ".tmp" directly inside dir. The last test expects a
    // count of 1 while a stream is open, which shows that the zeros expected elsewhere mean
    // something.
    int Temporaries() const
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            count += entry.path().extension() == ".tmp" ? 1 : 0;
        }
        return count;
    }

    fs::path dir;
};

// Runs `operation` with a time limit. An open of the FIFO that waits is
// released by opening its other end, so that the test ends either way.
template <typename Result>
bool Finishes(std::future<Result>& done, const fs::path& fifo, const char* releaseMode)
{
    if (done.wait_for(5s) == std::future_status::ready) {
        return true;
    }
    // releaseMode has to be the opposite end from the operation's: "rb" frees a waiting writer,
    // "wb" a waiting reader.
    if (std::FILE* other = std::fopen(fifo.c_str(), releaseMode)) {
        std::fclose(other);
    }
    // The operation uses the caller's locals by reference, so it has to be over before the
    // caller's failed assertion returns and destroys them.
    done.wait();
    return false;
}

TEST_F(FileAccessTest, WritesFollowTheRulesForEveryKindOfPath)
{
    const bool root = ::geteuid() == 0;
    for (const bool unattended : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (unattended ? ", unattended" : ""));
            fs::remove_all(dir);
            fs::create_directories(dir);
            if (!Make(c.node)) {
                // Without root a node that cannot be made skips the row; as root it fails the
                // test, so that the device rows are not lost unnoticed.
                ASSERT_FALSE(root) << "mknod failed as root";
                std::printf("skipped (%s): making a device node takes root\n", c.name);
                continue;
            }
            const fs::file_type before = TypeNow();
            // A reader for the FIFO, as a user who names one runs.
            std::future<std::string> reader;
            // No reader is started for the unattended row: the write should be refused, so a
            // reader would wait for a writer that does not come, and the destructor of its future
            // would wait with it.
            if (c.node == Node::Fifo && !unattended) {
                reader = std::async(std::launch::async, [this] { return ReadAll(dir / "node"); });
            }
            WriteOptions options;
            options.writeFifos = !unattended;
            std::string why;
            auto done = std::async(std::launch::async, [&] {
                return WriteWholeFile((dir / "node").string(), "new", 3, options, why);
            });
            ASSERT_TRUE(Finishes(done, dir / "node", "rb")) << "the write waited";
            // get() comes before any look at why, which the other thread fills in.
            const bool written = done.get();

            switch (c.node) {
            case Node::Regular:
            case Node::Missing:
                EXPECT_TRUE(written) << why;
                EXPECT_EQ(ReadAll(dir / "node"), "new");
                break;
            // What is written to the null device cannot be read back, so success is all there is
            // to check.
            case Node::NullDevice:
                EXPECT_TRUE(written) << why;
                break;
            // Every write to this device fails with "no space", but three bytes can sit in a
            // stream buffer until it is flushed. The error has to be reported even if it appears
            // that late.
            case Node::FullDevice:
                EXPECT_FALSE(written);
                EXPECT_NE(why.find("No space left"), std::string::npos) << why;
                break;
            case Node::Fifo:
                if (unattended) {
                    EXPECT_FALSE(written);
                    EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
                } else {
                    EXPECT_TRUE(written) << why;
                    // The reader finishes once the write end is closed, so a writer that kept the
                    // FIFO open would fail here after five seconds instead of hanging in get().
                    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
                    EXPECT_EQ(reader.get(), "new");
                }
                break;
            // The bytes must arrive at the target, which the dangling link's write has to create.
            // The type check after the switch then shows that node is still a link.
            case Node::Link:
            case Node::DanglingLink:
                EXPECT_TRUE(written) << why;
                EXPECT_EQ(ReadAll(dir / "target"), "new");
                break;
            case Node::Folder:
                EXPECT_FALSE(written);
                EXPECT_NE(why.find("folder"), std::string::npos) << why;
                break;
            // Root can normally open such a file for writing despite its mode, so when the test
            // runs as root this refusal cannot come from a failed open alone.
            case Node::ReadOnly:
                EXPECT_FALSE(written);
                EXPECT_NE(why.find("read-only"), std::string::npos) << why;
                EXPECT_EQ(ReadAll(dir / "node"), "old");
                break;
            case Node::LinkLoop:
                EXPECT_FALSE(written);
                EXPECT_NE(why.find("loop"), std::string::npos) << why;
                break;
            }
            // Never replaced, never removed; nothing left beside it.
            if (c.node != Node::Missing) {
                EXPECT_EQ(TypeNow(), before);
            }
            if (IsDevice(c.node)) {
                EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / "node")));
            }
            EXPECT_EQ(Temporaries(), 0);
        }
    }
}

TEST_F(FileAccessTest, ReadsOpenOnlyRegularFilesAndNeverWait)
{
    const bool root = ::geteuid() == 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (!Make(c.node)) {
            ASSERT_FALSE(root) << "mknod failed as root";
            std::printf("skipped (%s): making a device node takes root\n", c.name);
            continue;
        }
        std::string why;
        bool missing = false;
        auto done = std::async(std::launch::async, [&] {
            return OpenForReading((dir / "node").string(), &why, &missing);
        });
        ASSERT_TRUE(Finishes(done, dir / "node", "wb")) << "the open waited";
        std::FILE* file = done.get();
        const bool opened = file != nullptr;
        if (file != nullptr) {
            std::fclose(file);
        }
        // A link to a regular file counts as readable, and so does a read-only file, since reading
        // needs no write permission.
        const bool readable = c.node == Node::Regular || c.node == Node::Link || c.node == Node::ReadOnly;
        EXPECT_EQ(opened, readable) << why;
        // A dangling link is reported as missing because its target does not exist. A loop of
        // links is an error of another kind: not opened, yet not missing either.
        EXPECT_EQ(missing, c.node == Node::Missing || c.node == Node::DanglingLink);
        if (c.node == Node::Fifo || IsDevice(c.node)) {
            EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
        }
        if (c.node == Node::Folder) {
            EXPECT_NE(why.find("folder"), std::string::npos) << why;
        }
    }
}

// A write that fails removes what it made and nothing else: the temporary
// file, never the old file or a device.
TEST_F(FileAccessTest, AFailedStreamLeavesTheOldFileAndNoTemporary)
{
    WriteText(dir / "out", "old");
    {
        OutputFile out;
        std::string why;
        ASSERT_TRUE(out.Open((dir / "out").string(), WriteOptions(), why)) << why;
        std::fputs("half", out.Stream());
        // While the stream is open the new text belongs in a temporary file beside the target, so
        // leaving the block without finishing can drop it and keep "old" intact.
        EXPECT_EQ(Temporaries(), 1);
    }  // abandoned
    EXPECT_EQ(ReadAll(dir / "out"), "old");
    EXPECT_EQ(Temporaries(), 0);

    std::string why;
    EXPECT_FALSE(WriteWholeFile("", "x", 1, WriteOptions(), why));
    EXPECT_NE(why.find("no file name"), std::string::npos) << why;
}

}  // namespace
