// "Keep the world between runs": the world a saver run leaves behind, kept in
// a world file beside the settings file (or in the user's own state folder,
// where the platform has one) and taken up again by the next run.
//
// At the start, a kept world is resumed when its file reads whole and was
// made with the maximums the settings have now. Any other file is never
// overwritten: a damaged one is renamed to "<name>.damaged" (or
// "<name>.damaged-2", "-3", ... when that is taken), one made with other
// maximums to "Quorvel! Screen Saver World (P plants, B bugs).qvw" (or with
// " 2", " 3", ... before ".qvw"), which still loads in the lab tool or, renamed
// back, in the saver. A fresh world starts in either case. Only when such a
// file cannot be set aside does the run end without saving, so that it is
// still there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class World;
struct Settings;

inline constexpr const char* kKeptWorldFileName = "Quorvel! Screen Saver World.qvw";
inline constexpr const char* kDamagedSuffix = ".damaged";

// Whether a file name is the kept world's or one it was set aside under:
// these belong to one user's runs and are never shared from an install.
inline bool IsKeptWorldFileName(std::string_view name)
{
    constexpr std::string_view stem = "Quorvel! Screen Saver World";
    return name.substr(0, stem.size()) == stem;
}

// The kept world's path: in the platform's UserStateDirectory, else beside
// the settings file of `record`.
std::string KeptWorldPath(const Settings& record);

struct KeptWorldStart {
    std::unique_ptr<World> world;  // the resumed world or a fresh one, never null
    bool resumed = false;
    // Whether the end of the run may write the world file: false when a file
    // that could not be used could not be set aside either.
    bool mayKeep = true;
    // What happened, in a few words, for the host's statistics.
    std::string note;
    // The statistics panel's history kept with a resumed world, if any.
    std::vector<uint8_t> panelHistory;
};

// The world a run starts with when the switch is on, running with `record`
// as its settings: a resumed world goes on with the random source and id
// counters its file had, a fresh one is World(record, seed).
KeptWorldStart StartKeptWorld(const Settings& record, uint32_t seed);

// Writes `world` to the kept world's file (beside the settings file of
// `record`) in one step, flushed to the disk.
// False when it could not; `note` says what was done either way.
// The panel's history, when there is one, is kept with it.
bool SaveKeptWorld(const World& world, const Settings& record, std::string& note,
                   const std::vector<uint8_t>& panelHistory = {});

// The first of nameFor(1), nameFor(2), ... that names nothing on the disk,
// for up to `limit` tries; empty when every one is taken.
std::string FreeName(const std::function<std::string(int n)>& nameFor, int limit = 1000);
