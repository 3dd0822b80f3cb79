#include "files/FileAccess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// Symbolic links give up after this many steps (a loop of links).
constexpr int kMaxLinkSteps = 40;

// Temporary files are short-named so that a path near the 260-character
// limit of Windows still leaves room for the temporary one beside it.
constexpr const char* kTemporaryPrefix = "~Quorvel-";
constexpr const char* kTemporarySuffix = ".tmp";

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Position just after the last separator of `path` (0 for a bare name).
size_t NameStart(const std::string& path)
{
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? 0 : slash + 1;
}

FileOpener systemOpener = nullptr;

std::FILE* OpenWith(const std::function<std::FILE*(const std::string&, const char*)>& open,
                    const std::string& path, const char* mode)
{
    if (open) {
        return open(path, mode);
    }
    return systemOpener != nullptr ? systemOpener(path.c_str(), mode) : std::fopen(path.c_str(), mode);
}

// A temporary file's path in the folder of `target`, a new name at every call
// so that two processes writing at once never write into the same file.
std::string TemporaryPath(const std::string& target)
{
    static std::atomic<unsigned> sequence{0};
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned mixed = static_cast<unsigned>((stamp ^ (stamp >> 32)) & 0xFFFFFF00u) |
                           (sequence.fetch_add(1) & 0xFFu);
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTemporaryPrefix, mixed, kTemporarySuffix);
    return target.substr(0, NameStart(target)) + name;
}

// Writes the bytes over the file itself, for when no temporary file can be
// made beside it. The file is not truncated first: the new bytes go over the
// old ones in one write, and when that write fails the old bytes are put
// back, so a failure leaves the old file rather than a cut one.
bool WriteInPlace(const std::string& path, bool missing, const void* data, size_t size,
                  const WriteOptions& options, std::string& why)
{
    std::FILE* file = OpenWith(options.open, path, "r+b");
    bool created = false;
    if (file == nullptr) {
        if (!missing) {
            why = ErrorText(errno);
            return false;  // there, but not writable
        }
        file = OpenWith(options.open, path, "wb");  // nothing to lose
        if (file == nullptr) {
            why = ErrorText(errno);
            return false;
        }
        created = true;
    }
    // Unbuffered: a write that fails leaves nothing pending in the stream,
    // so the old bytes can be written back at once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::vector<unsigned char> old(size);
    const size_t oldSize = size == 0 ? 0 : std::fread(old.data(), 1, size, file);
    bool longer = false;
    if (oldSize == size) {
        longer = std::fgetc(file) != EOF;
    }
    bool ok = std::fseek(file, 0, SEEK_SET) == 0;
    ok = ok && (size == 0 || std::fwrite(data, 1, size, file) == size);
    ok = ok && std::fflush(file) == 0;
    if (!ok) {
        why = ErrorText(errno != 0 ? errno : EIO);
        std::clearerr(file);
        if (std::fseek(file, 0, SEEK_SET) == 0) {
            std::fwrite(old.data(), 1, oldSize, file);
        }
        std::fclose(file);
        std::error_code ignored;
        if (created) {
            fs::remove(fs::path(path), ignored);  // made here: nothing to keep
        } else if (!longer) {
            fs::resize_file(fs::path(path), oldSize, ignored);
        }
        return false;
    }
    if (std::fclose(file) != 0) {
        why = ErrorText(errno != 0 ? errno : EIO);
        return false;
    }
    if (longer) {
        // What followed the new bytes was the old file's tail; a write
        // leaves just the new bytes.
        std::error_code ignored;
        fs::resize_file(fs::path(path), size, ignored);
    }
    return true;
}

}  // namespace

void SetFileOpener(FileOpener opener)
{
    systemOpener = opener;
}

std::string ErrorText(int number)
{
    return std::generic_category().message(number);
}

PathTarget ResolvePath(const std::string& path)
{
    PathTarget target;
    std::string current = path;
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        std::error_code error;
        const fs::path here(current);
        const fs::file_status status = fs::symlink_status(here, error);
        target.path = current;
        switch (status.type()) {
        case fs::file_type::not_found:
            target.kind = PathKind::Missing;
            return target;
        case fs::file_type::symlink: {
            const fs::path next = fs::read_symlink(here, error);
            if (error || next.empty()) {
                target.kind = PathKind::Unknown;
                return target;
            }
            current = next.is_absolute() ? next.string() : (here.parent_path() / next).string();
            continue;
        }
        case fs::file_type::regular: {
            constexpr fs::perms writable =
                fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
            target.kind = PathKind::Regular;
            target.readOnly = (status.permissions() & writable) == fs::perms::none;
            return target;
        }
        case fs::file_type::directory:
            target.kind = PathKind::Folder;
            return target;
        case fs::file_type::fifo:
            target.kind = PathKind::Fifo;
            return target;
        case fs::file_type::character:
        case fs::file_type::block:
            target.kind = PathKind::Device;
            return target;
        case fs::file_type::none:
            target.kind = PathKind::Unknown;
            return target;
        default:
            target.kind = PathKind::Other;
            return target;
        }
    }
    target.kind = PathKind::Unknown;
    target.linkLoop = true;
    return target;
}

std::string NotRegularReason(const PathTarget& target)
{
    if (target.linkLoop) {
        return "it is a loop of symbolic links";
    }
    switch (target.kind) {
    case PathKind::Missing:
        return ErrorText(ENOENT);
    case PathKind::Folder:
        return "it is a folder";
    case PathKind::Fifo:
        return "it is a FIFO, not a regular file";
    case PathKind::Device:
        return "it is a device, not a regular file";
    case PathKind::Regular:
        return target.readOnly ? "it is read-only" : "";
    default:
        return "it is not a regular file";
    }
}

std::FILE* OpenForReading(const std::string& path, std::string* why, bool* missing,
                          const std::function<std::FILE*(const std::string&, const char*)>& open)
{
    if (missing != nullptr) {
        *missing = false;
    }
    if (path.empty()) {
        if (why != nullptr) {
            *why = "no file name was given";
        }
        return nullptr;
    }
    const PathTarget target = ResolvePath(path);
    if (target.kind == PathKind::Missing) {
        // Tried all the same: where the system's look at a path stops short
        // of its open (a long path on Windows), the look says missing.
        if (std::FILE* file = OpenWith(open, path, "rb")) {
            return file;
        }
        if (missing != nullptr) {
            *missing = true;
        }
        if (why != nullptr) {
            *why = ErrorText(ENOENT);
        }
        return nullptr;
    }
    if (target.linkLoop || (target.kind != PathKind::Regular && target.kind != PathKind::Unknown)) {
        if (why != nullptr) {
            *why = NotRegularReason(target);
        }
        return nullptr;
    }
    std::FILE* file = OpenWith(open, path, "rb");
    if (file == nullptr && why != nullptr) {
        *why = ErrorText(errno);
    }
    return file;
}

// --- Writing ---------------------------------------------------------------------

OutputFile::~OutputFile()
{
    Abandon();
}

bool OutputFile::Open(const std::string& path, const WriteOptions& options, std::string& why)
{
    Abandon();
    options_ = options;
    noTemporary_ = false;
    writeError_ = 0;
    target_.clear();
    if (path.empty()) {
        why = "no file name was given";
        return false;
    }
    const PathTarget target = ResolvePath(path);
    target_ = target.path;
    if (target.linkLoop) {
        why = NotRegularReason(target);
        return false;
    }
    switch (target.kind) {
    case PathKind::Fifo:
        if (!options.writeFifos) {
            why = NotRegularReason(target);
            return false;
        }
        [[fallthrough]];
    case PathKind::Device:
        // Written where it is: what reads it takes the bytes; nothing of it
        // is ever replaced or removed.
        stream_ = OpenWith(options_.open, target_, "wb");
        if (stream_ == nullptr) {
            why = ErrorText(errno);
            return false;
        }
        return true;
    case PathKind::Regular:
        if (target.readOnly) {
            why = NotRegularReason(target);
            return false;
        }
        break;
    case PathKind::Missing:
    case PathKind::Unknown:
        break;
    default:
        why = NotRegularReason(target);
        return false;
    }
    RemoveStaleTemporaries(target_);
    temporary_ = TemporaryPath(target_);
    stream_ = OpenWith(options_.open, temporary_, "wb");
    if (stream_ == nullptr) {
        why = ErrorText(errno);
        temporary_.clear();
        noTemporary_ = true;
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size)
{
    if (stream_ == nullptr) {
        return false;
    }
    errno = 0;
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size) {
        if (writeError_ == 0) {
            writeError_ = errno != 0 ? errno : EIO;
        }
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string& why)
{
    if (stream_ == nullptr) {
        why = "the file is not open";
        return false;
    }
    errno = 0;
    bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0 && writeError_ == 0;
    int error = writeError_ != 0 ? writeError_ : errno;
    const bool closed = std::fclose(stream_) == 0;
    if (ok && !closed) {
        error = errno;
    }
    ok = ok && closed;
    stream_ = nullptr;
    const std::string temporary = std::move(temporary_);
    temporary_.clear();
    if (!ok) {
        why = ErrorText(error != 0 ? error : EIO);
        if (!temporary.empty()) {
            if (options_.remove) {
                options_.remove(temporary);
            } else {
                std::remove(temporary.c_str());
            }
        }
        return false;
    }
    if (temporary.empty()) {
        return true;  // written in place
    }
    if (options_.replace) {
        if (!options_.replace(temporary, target_)) {
            why = "the new file could not be put in its place";
            return false;
        }
        return true;
    }
    std::error_code renamed;
    fs::rename(fs::path(temporary), fs::path(target_), renamed);
    if (renamed) {
        std::remove(temporary.c_str());
        why = renamed.message();
        return false;
    }
    return true;
}

void OutputFile::Abandon()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        if (options_.remove) {
            options_.remove(temporary_);
        } else {
            std::remove(temporary_.c_str());
        }
        temporary_.clear();
    }
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size,
                    const WriteOptions& options, std::string& why)
{
    OutputFile out;
    if (!out.Open(path, options, why)) {
        if (out.NoTemporary() && options.inPlaceWithoutTemporary) {
            // No temporary file here: rather than lose the write, write the
            // file itself.
            const bool missing = ResolvePath(out.Target()).kind == PathKind::Missing;
            return WriteInPlace(out.Target(), missing, data, size, options, why);
        }
        return false;
    }
    out.Write(data, size);
    return out.Commit(why);
}

void RemoveStaleTemporaries(const std::string& path)
{
    std::error_code error;
    const fs::path target(path);
    const std::string oldPrefix = target.filename().string() + ".";
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator entries(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                   error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const bool ours = (StartsWith(name, kTemporaryPrefix) &&
                           name.size() > std::strlen(kTemporaryPrefix) + 4) ||
                          (StartsWith(name, oldPrefix) && name.size() > oldPrefix.size() + 4);
        if (!ours || !EndsWith(name, kTemporarySuffix)) {
            continue;
        }
        std::error_code ignored;
        if (!fs::is_regular_file(fs::symlink_status(entries->path(), ignored))) {
            continue;  // only files of ours, never a link or a folder of that name
        }
        const auto written = fs::last_write_time(entries->path(), ignored);
        if (!ignored && now - written > std::chrono::minutes(1)) {
            fs::remove(entries->path(), ignored);
        }
    }
}
