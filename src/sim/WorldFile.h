// World files: a running world kept on disk and taken up again exactly where
// it stopped.
//
// A file holds everything the next tick reads: every bug and plant with every
// field, in list order, the random source's state, the two id counters, the
// world's age and the settings it ran with. Every number is stored at a fixed
// width, little-endian, doubles as their IEEE 754 bits, so a file is the same
// bytes on every build and loads identically everywhere. The layout is
// described in docs/world-file.md.
//
// Reading never half-loads: a file is checked whole (size, magic, version,
// counts, checksum, every field) before the caller's LoadedWorld changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/FileAccess.h"
#include "sim/World.h"

struct Settings;

inline constexpr uint8_t kWorldFileMagic[8] = {'Q', 'V', 'W', 'O', 'R', 'L', 'D', 0x1A};
// Version 2 adds the optional sections between the plants and the checksum;
// a file with none of them is written as version 1, the same bytes as before.
inline constexpr uint32_t kWorldFileVersion = 2;
inline constexpr uint32_t kWorldFilePlainVersion = 1;
// Bytes of the fixed header, of one bug, of one plant, and of the checksum.
inline constexpr size_t kWorldHeaderBytes = 96;
inline constexpr size_t kWorldBugBytes = 324;
inline constexpr size_t kWorldPlantBytes = 48;
inline constexpr size_t kWorldChecksumBytes = 4;
// An optional section: a four-letter tag, a u32 length and that many bytes.
inline constexpr size_t kWorldSectionHeadBytes = 8;
// The statistics panel's history is at most this long (it is a few kilobytes).
inline constexpr uint32_t kWorldPanelHistoryMaxBytes = 1u << 20;
// No world holds more of either than this: a population stops growing once
// it is past its maximum, and maximums are held to kPopulationLimit.
inline constexpr uint32_t kWorldFileMaxCount = static_cast<uint32_t>(kPopulationLimit) + 1;

// The settings that shaped a world, as its file keeps them.
struct WorldSettings {
    int32_t maxPlants = 0;
    int32_t maxBugs = 0;
    double mutationRate = 0.0;
    double timeRate = 0.0;

    static WorldSettings From(const Settings& record);
    // Sets these fields of the record; the others stay.
    void ApplyTo(Settings& record) const;
    bool SameMaximums(const WorldSettings& other) const
    {
        return maxPlants == other.maxPlants && maxBugs == other.maxBugs;
    }
};

// The random source's state and the id counters of a world, as its file
// keeps them.
struct WorldProcessState {
    uint32_t randomState = 1;
    int32_t bugIdCounter = 0;
    int32_t plantIdCounter = 0;

    // The world's random source and id counters as they are now.
    static WorldProcessState Of(const World& world);
    // Sets the world's random source and id counters to these values.
    void ApplyTo(World& world) const;
};

// A world read from a file, not yet in use. The world already holds its
// random source and id counters as saved, and as its settings the defaults
// with the four the file keeps; `settings` and `process` repeat what the file
// said, for a caller that looks before it takes the world up.
struct LoadedWorld {
    std::unique_ptr<World> world;  // its lists, age, statistics and refill switch as saved
    WorldSettings settings;
    WorldProcessState process;
    // The statistics panel's history as the panel wrote it (see
    // StatsHistory::Encode); empty when the file has none.
    std::vector<uint8_t> panelHistory;

    // Hands over the world: from here on it steps exactly as the saved one
    // would have, with the settings the file gave it.
    std::unique_ptr<World> TakeUp();
    // The same with `record` as the world's settings (the maximums and
    // mutation rate it runs with from here on).
    std::unique_ptr<World> TakeUp(const Settings& record);
};

// The checksum a world file ends with: CRC-32 (polynomial 0xEDB88320) of
// every byte before it.
uint32_t WorldFileChecksum(const uint8_t* data, size_t size);

// The file's bytes for a world: its lists, its settings, its random source
// and id counters as they are now, with the statistics panel's history when
// there is one.
std::vector<uint8_t> EncodeWorld(const World& world, const std::vector<uint8_t>& panelHistory = {});

// Decodes and checks a whole file's bytes. On failure `error` says what is
// wrong as a phrase that follows the file's name ("is truncated: ...") and
// `out` is left as it was.
bool DecodeWorld(const uint8_t* data, size_t size, LoadedWorld& out, std::string& error);

// Writes the world's file to `path` as files/FileAccess.h says: through a
// temporary file beside it that is flushed, closed and put in place of the
// old one, so that `path` always holds either the old file or the whole new
// one; through symbolic links to their target; into a device (or, when `how`
// allows, a FIFO) in place. `how` may also pass a platform layer's
// ReplaceFile, which flushes the data to the disk first. False with the
// reason in `error` (a sentence naming the file) when it cannot.
bool SaveWorld(const World& world, const std::string& path, std::string& error,
               const WriteOptions& how = {}, const std::vector<uint8_t>& panelHistory = {});

// Reads and checks the file at `path`. False with the reason in `error` (a
// sentence naming the file). Only a regular file is read (links followed):
// anything else is refused at once. Reads the header first, so that a file
// whose counts do not fit its size is refused before its body is read.
bool LoadWorld(const std::string& path, LoadedWorld& out, std::string& error);
