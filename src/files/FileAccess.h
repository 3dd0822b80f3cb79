// How every program of the project opens the files it reads and writes.
//
// Reading: only a regular file is opened. A FIFO, a device or a folder at an
// input path is never opened, so that a read can never wait for a writer
// that does not come; the caller treats it as its format says (missing or
// damaged).
//
// Writing: the file a path finally names (symbolic links followed, the link
// itself left as it is) is
// - a regular file or nothing yet: written through a temporary file beside
//   it that is put in its place in one step, so that the path always holds
//   the old file or the whole new one; a failed write removes only that
//   temporary file;
// - a device or a FIFO: written in place, never replaced or removed (a FIFO
//   only when the writer may wait for its reader: an unattended program
//   refuses one);
// - a folder, a socket, a read-only file, a loop of links: refused.
// Temporary files are named "~Quorvel-" + 8 hex digits + ".tmp"; those that a
// killed write left behind are cleared at the next write into that folder.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

enum class PathKind { Missing, Regular, Folder, Fifo, Device, Other, Unknown };

// What a path names once its symbolic links are followed.
struct PathTarget {
    std::string path;       // the path with its links followed
    PathKind kind = PathKind::Unknown;  // Unknown: the system could not tell
    bool readOnly = false;  // a regular file that nobody may write
    bool linkLoop = false;  // too many links: `path` means nothing
};

// Follows `path`'s links (a relative link from the folder that holds it) and
// looks at what is there, without opening it.
PathTarget ResolvePath(const std::string& path);

// Why a path of this kind is not read or written, as a phrase that follows
// "cannot read 'x': " ("it is a folder", "it is a FIFO, not a regular file").
std::string NotRegularReason(const PathTarget& target);

// Opens the regular file at `path` (links followed) for binary reading; null
// for anything else, with the reason in *why and, when nothing is there at
// all, *missing set. `open` stands in for std::fopen when given.
std::FILE* OpenForReading(const std::string& path, std::string* why = nullptr,
                          bool* missing = nullptr,
                          const std::function<std::FILE*(const std::string&, const char*)>& open = {});

struct WriteOptions {
    // A FIFO at the path is written in place, its open waiting for a reader
    // as any program writing into one does. An unattended program, which
    // nobody would ever see waiting, sets this false and refuses it.
    bool writeFifos = true;
    // Where no temporary file can be made beside the file (a folder the user
    // may not write, a path too long for the system), the file itself is
    // written: the new bytes over the old ones, which are put back should
    // the write fail. Only for whole-file writes.
    bool inPlaceWithoutTemporary = false;
    // Stand-ins for the system's operations, for a platform layer that
    // flushes to the disk or reaches long paths: `open` as std::fopen;
    // `replace` puts `from` in place of `to` in one step or removes `from`
    // and returns false; `remove` deletes a file.
    std::function<std::FILE*(const std::string& path, const char* mode)> open;
    std::function<bool(const std::string& from, const std::string& to)> replace;
    std::function<bool(const std::string& path)> remove;
};

// A file being written as the rules above say. Open, write into Stream(),
// then Commit; a file that is not committed is abandoned (its temporary file
// removed, a device or FIFO closed) when the object goes.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with the reason in `why` (a phrase such as "it is a folder").
    bool Open(const std::string& path, const WriteOptions& options, std::string& why);
    std::FILE* Stream() const { return stream_; }
    // Writes into Stream(), keeping the reason of the first failure for
    // Commit (a write that fails in the stream's buffer says why only once).
    bool Write(const void* data, size_t size);
    // Flushes, closes and puts the file in place. False with the reason.
    bool Commit(std::string& why);
    void Abandon();

    // Whether the last Open failed only because no temporary file could be
    // made beside the file (which is then a regular file or nothing yet).
    bool NoTemporary() const { return noTemporary_; }
    const std::string& Target() const { return target_; }
    // The temporary file being written, empty when writing in place.
    const std::string& Temporary() const { return temporary_; }

private:
    WriteOptions options_;
    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temporary_;
    bool noTemporary_ = false;
    int writeError_ = 0;
};

// Writes `size` bytes as the whole of the file at `path` (OutputFile's rules).
// False with the reason in `why`.
bool WriteWholeFile(const std::string& path, const void* data, size_t size,
                    const WriteOptions& options, std::string& why);

// Removes the temporary files that writes killed between writing and putting
// the file in place left beside the file at `path` (this project's names,
// and "<file name>.<anything>.tmp" of earlier versions). Only old ones: a
// younger one may belong to another process writing right now.
void RemoveStaleTemporaries(const std::string& path);

// The system's way to open a file, where plain std::fopen cuts long paths
// (Windows): the platform layer installs it once, before any other thread
// runs, and every open above that is given no stand-in goes through it.
using FileOpener = std::FILE* (*)(const char* path, const char* mode);
void SetFileOpener(FileOpener opener);

// The message of a system error number, for the reasons above.
std::string ErrorText(int number);
