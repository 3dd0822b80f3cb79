#include "saver/KeptWorld.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/FileAccess.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "sim/World.h"
#include "sim/WorldFile.h"

namespace {

// Whether anything at all (a file, a folder, a dangling link) has this name.
// A name that cannot be looked at counts as taken.
bool NameTaken(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return status.type() != std::filesystem::file_type::not_found;
}

std::string Number(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

// The directory part of the kept world's path, separator included.
std::string DirectoryOf(const std::string& path)
{
    const size_t nameLength = std::strlen(kKeptWorldFileName);
    return path.size() >= nameLength ? path.substr(0, path.size() - nameLength) : std::string();
}

// Where a world made with other maximums goes: a name that says which, so
// that it can be told apart and taken back by renaming it.
std::string OtherMaximumsName(const std::string& path, const WorldSettings& made)
{
    const std::string stem = DirectoryOf(path) + "Quorvel! Screen Saver World (" +
                             std::to_string(made.maxPlants) + " plants, " +
                             std::to_string(made.maxBugs) + " bugs)";
    return FreeName([&stem](int n) { return stem + (n > 1 ? " " + std::to_string(n) : "") + ".qvw"; });
}

std::string DamagedName(const std::string& path)
{
    return FreeName([&path](int n) {
        return path + kDamagedSuffix + (n > 1 ? "-" + std::to_string(n) : "");
    });
}

}  // namespace

std::string FreeName(const std::function<std::string(int n)>& nameFor, int limit)
{
    for (int n = 1; n <= limit; ++n) {
        std::string name = nameFor(n);
        if (!NameTaken(name)) {
            return name;
        }
    }
    return std::string();
}

std::string KeptWorldPath(const Settings& record)
{
    if (const std::string own = GetPlatform().UserStateDirectory(); !own.empty()) {
        return JoinPath(own, kKeptWorldFileName);
    }
    // FilePath is the settings directory joined with the settings file's name.
    std::string path = record.FilePath();
    const size_t nameLength = std::strlen(kSettingsFileName);
    if (path.size() >= nameLength) {
        path.resize(path.size() - nameLength);
    }
    return path + kKeptWorldFileName;
}

KeptWorldStart StartKeptWorld(const Settings& record, uint32_t seed)
{
    KeptWorldStart start;
    const std::string path = KeptWorldPath(record);
    if (!NameTaken(path)) {
        start.world = std::make_unique<World>(record, seed);
        start.note = "started a fresh world: no world kept yet";
        return start;
    }

    // A FIFO, a device or a folder there (or at the end of a link) is not a
    // world file: it is never opened, so that the start cannot wait on it,
    // and never moved; the run starts a fresh world, and its end writes a
    // device in place and leaves anything else alone.
    const PathTarget target = ResolvePath(path);
    if (target.kind == PathKind::Missing) {
        // A link to a file not made yet: the end of the run makes it.
        start.world = std::make_unique<World>(record, seed);
        start.note = "started a fresh world: no world kept yet";
        return start;
    }
    if (target.linkLoop ||
        (target.kind != PathKind::Regular && target.kind != PathKind::Unknown)) {
        start.world = std::make_unique<World>(record, seed);
        start.note = "started a fresh world: the kept world's path " + path + " is no world file (" +
                     NotRegularReason(target) + ")";
        return start;
    }

    LoadedWorld loaded;
    std::string error;
    std::string aside;
    std::string why;
    if (LoadWorld(path, loaded, error)) {
        if (loaded.settings.SameMaximums(WorldSettings::From(record))) {
            start.world = loaded.TakeUp(record);
            // The saver always refills, whatever a world made in the lab says.
            start.world->refill = true;
            start.panelHistory = std::move(loaded.panelHistory);
            start.resumed = true;
            start.note = "resumed a world of " + Number(start.world->age) + " ticks from " + path;
            return start;
        }
        aside = OtherMaximumsName(path, loaded.settings);
        why = "the kept world was made with other maximums (" +
              std::to_string(loaded.settings.maxPlants) + " plants, " +
              std::to_string(loaded.settings.maxBugs) + " bugs)";
    } else {
        aside = DamagedName(path);
        why = error;  // a sentence that names the file
    }

    // Set aside with a rename, which moves the file as it is; the names are
    // free, so nothing is overwritten.
    if (!aside.empty() && std::rename(path.c_str(), aside.c_str()) == 0) {
        start.note = "started a fresh world: " + why + "; it was kept as " + aside;
    } else {
        start.mayKeep = false;
        start.note = "started a fresh world: " + why +
                     "; it could not be set aside, so this run will not write over it";
    }
    start.world = std::make_unique<World>(record, seed);
    return start;
}

bool SaveKeptWorld(const World& world, const Settings& record, std::string& note,
                   const std::vector<uint8_t>& panelHistory)
{
    const std::string path = KeptWorldPath(record);
    Platform& platform = GetPlatform();
    platform.PrepareUserDirectory(path);
    // Nobody would see the saver wait for a FIFO's reader: one is left alone.
    WriteOptions how;
    how.writeFifos = false;
    how.open = [&platform](const std::string& name, const char* mode) {
        return platform.OpenFile(name, mode);
    };
    how.replace = [&platform](const std::string& from, const std::string& to) {
        return platform.ReplaceFile(from, to);
    };
    how.remove = [&platform](const std::string& name) { return platform.RemoveFile(name); };
    std::string error;
    const bool saved = SaveWorld(world, path, error, how, panelHistory);
    note = saved ? "kept a world of " + Number(world.age) + " ticks in " + path
                 : "could not keep the world: " + error;
    return saved;
}
