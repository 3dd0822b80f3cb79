#include "gfx/StatsHistory.h"

#include <algorithm>

#include "sim/World.h"

namespace {

constexpr uint32_t kSecond = 1000;

uint32_t Saturated(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

void StatsHistory::Advance(uint32_t now)
{
    if (!started_) {
        started_ = true;
        secondStart_ = now;
        lastTime_ = now;
        return;
    }
    // A clock that went back (it never should) counts as no time passing.
    if (static_cast<int32_t>(now - lastTime_) < 0) {
        now = lastTime_;
    }
    lastTime_ = now;
    uint32_t elapsed = now - secondStart_;
    if (elapsed < kSecond) {
        return;
    }
    // After a long pause (a suspended machine) only the last minutes matter:
    // closing more seconds than are kept would change nothing but the time.
    const uint32_t seconds = elapsed / kSecond;
    const uint32_t kept = std::max<uint32_t>(kSampleSeconds, kEventSeconds);
    const uint32_t toClose = std::min(seconds, kept);
    for (uint32_t i = 0; i < toClose; ++i) {
        CloseSecond();
    }
    secondStart_ += seconds * kSecond;
}

void StatsHistory::CloseSecond()
{
    closed_[closedNext_] = current_;
    closedNext_ = (closedNext_ + 1) % kEventSeconds;
    closedCount_ = std::min(closedCount_ + 1, kEventSeconds);
    current_ = Bucket{};

    bugSamples_[sampleNext_] = bugs_;
    plantSamples_[sampleNext_] = plants_;
    sampleNext_ = (sampleNext_ + 1) % kSampleSeconds;
    sampleCount_ = std::min(sampleCount_ + 1, kSampleSeconds);
}

void StatsHistory::RecordStep(const World& world, uint32_t now)
{
    Advance(now);
    ++age;
    ++current_.steps;
    bugs_ = world.BugCount();
    plants_ = world.PlantCount();
    const uint64_t births = world.stats.births;
    const uint64_t deaths = world.stats.deathsExhaustion + world.stats.deathsAge;
    // Counters that went down belong to another world: count from there.
    if (haveCounters_ && births >= lastBirths_) {
        current_.births = Saturated(uint64_t{current_.births} + (births - lastBirths_));
    }
    if (haveCounters_ && deaths >= lastDeaths_) {
        current_.deaths = Saturated(uint64_t{current_.deaths} + (deaths - lastDeaths_));
    }
    haveCounters_ = true;
    lastBirths_ = births;
    lastDeaths_ = deaths;
}

void StatsHistory::RecordFrame(uint32_t now)
{
    Advance(now);
    ++current_.frames;
}

uint64_t StatsHistory::BirthsLastMinute() const
{
    uint64_t total = current_.births;
    for (int i = 1; i < kEventSeconds && i <= closedCount_; ++i) {
        total += closed_[(closedNext_ + kEventSeconds - i) % kEventSeconds].births;
    }
    return total;
}

uint64_t StatsHistory::DeathsLastMinute() const
{
    uint64_t total = current_.deaths;
    for (int i = 1; i < kEventSeconds && i <= closedCount_; ++i) {
        total += closed_[(closedNext_ + kEventSeconds - i) % kEventSeconds].deaths;
    }
    return total;
}

uint64_t StatsHistory::Rate(uint32_t Bucket::*field) const
{
    const int seconds = std::min(closedCount_, kRateSeconds);
    if (seconds == 0) {
        const uint64_t elapsed = lastTime_ - secondStart_;
        return elapsed == 0 ? 0 : (uint64_t{current_.*field} * 10000 + elapsed / 2) / elapsed;
    }
    uint64_t total = 0;
    for (int i = 1; i <= seconds; ++i) {
        total += closed_[(closedNext_ + kEventSeconds - i) % kEventSeconds].*field;
    }
    return (total * 10 + static_cast<uint64_t>(seconds) / 2) / static_cast<uint64_t>(seconds);
}

uint64_t StatsHistory::FramesPerSecondTenths() const
{
    return Rate(&Bucket::frames);
}

uint64_t StatsHistory::StepsPerSecondTenths() const
{
    return Rate(&Bucket::steps);
}
