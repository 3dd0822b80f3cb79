// What the statistics panel shows, gathered as the world runs: the world's
// age, the populations once a second over the last minutes, births and deaths
// over the last minute and the rates of frames and steps.
//
// The owner feeds it after every world step (RecordStep) and every frame shown
// (RecordFrame) with the time of a millisecond clock that may wrap around;
// every figure is kept in one-second buckets of that clock and worked out in
// integers, so the same feed gives the same figures on every build. It only
// reads the world, and belongs to the thread that feeds it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class World;

class StatsHistory {
public:
    // Population samples kept: one a second for ten minutes.
    static constexpr int kSampleSeconds = 600;
    // Births and deaths are counted over the last minute; frames and steps
    // per second over the last few seconds.
    static constexpr int kEventSeconds = 60;
    static constexpr int kRateSeconds = 5;

    // Steps the world has taken. Counted from the first step fed; a world
    // that goes on from an earlier run may set it to the age it had.
    uint64_t age = 0;

    void RecordStep(const World& world, uint32_t now);
    void RecordFrame(uint32_t now);

    // The whole history as bytes, for a world file to keep beside its world,
    // and back. Decode takes only what Encode can give (false otherwise, the
    // history left as it was), so that the same feed after it gives the same
    // figures as after the unbroken run.
    std::vector<uint8_t> Encode() const;
    bool Decode(const std::vector<uint8_t>& bytes);
    // After Decode on another clock than the one it was fed with (a saver
    // run taken up again): the next time fed starts the current second, as
    // at the very start, and the closed seconds stay.
    void ForgetClock() { started_ = false; }

    int32_t Bugs() const { return bugs_; }
    int32_t Plants() const { return plants_; }
    // Over the current second and the 59 before it.
    uint64_t BirthsLastMinute() const;
    uint64_t DeathsLastMinute() const;
    // Tenths of frames (steps) per second over the last kRateSeconds closed
    // seconds, or the part of a second seen so far when none has closed.
    uint64_t FramesPerSecondTenths() const;
    uint64_t StepsPerSecondTenths() const;

    // The population samples, oldest first: count() of them, at most
    // kSampleSeconds, one for every closed second.
    int SampleCount() const { return sampleCount_; }
    int32_t BugSample(int i) const { return bugSamples_[SampleSlot(i)]; }
    int32_t PlantSample(int i) const { return plantSamples_[SampleSlot(i)]; }

private:
    struct Bucket {
        uint32_t births = 0;
        uint32_t deaths = 0;
        uint32_t frames = 0;
        uint32_t steps = 0;
    };

    // Closes every second that has ended by `now`.
    void Advance(uint32_t now);
    void CloseSecond();
    int SampleSlot(int i) const
    {
        return (sampleNext_ + kSampleSeconds - sampleCount_ + i) % kSampleSeconds;
    }
    uint64_t Rate(uint32_t Bucket::*field) const;

    bool started_ = false;
    uint32_t secondStart_ = 0;  // when the current second began
    uint32_t lastTime_ = 0;     // the latest time fed
    int32_t bugs_ = 0;
    int32_t plants_ = 0;
    bool haveCounters_ = false;
    uint64_t lastBirths_ = 0;
    uint64_t lastDeaths_ = 0;

    Bucket current_;
    std::array<Bucket, kEventSeconds> closed_{};  // the closed seconds, a ring
    int closedNext_ = 0;
    int closedCount_ = 0;

    std::array<int32_t, kSampleSeconds> bugSamples_{};
    std::array<int32_t, kSampleSeconds> plantSamples_{};
    int sampleNext_ = 0;
    int sampleCount_ = 0;
};
