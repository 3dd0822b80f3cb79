/*
 * Turns a feed of steps and frames into per-second buckets and the rolling figures read from them.
 * Both Record methods first move the clock through Advance, which closes each finished second into
 * two rings, one of event counts and one of population samples, and then add to the second in
 * progress. The totals and rates walk backwards from the ring's write position, so they depend on
 * that position and the closed count staying in range. Encode and Decode carry the whole state as
 * bytes and must agree on field order.
 */
#include "gfx/StatsHistory.h"

#include <algorithm>

#include "sim/World.h"

namespace {

constexpr uint32_t kSecond = 1000;

// Keeps a bucket's 32-bit counter at its maximum instead of letting a huge jump wrap it to a small
// number.
uint32_t Saturated(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

// Example: with the second started at 5000, a time of 7300 closes two seconds and moves the start
// to 7000, leaving 300 ms in progress.
void StatsHistory::Advance(uint32_t now)
{
    // The first time fed only sets the origin, so no seconds are closed for whatever the clock
    // read before.
    if (!started_) {
        started_ = true;
        secondStart_ = now;
        lastTime_ = now;
        return;
    }
    // A clock that went back (it never should) counts as no time passing.
    if (static_cast<int32_t>(now - lastTime_) < 0) {
        // The signed difference keeps working across the clock's wrap: from 0xFFFFFFFB to 5 is 10
        // ms forward, not a step back.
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
    // The first pass stores the counts gathered so far; further passes store empty buckets and
    // repeat the last populations.
    for (uint32_t i = 0; i < toClose; ++i) {
        CloseSecond();
    }
    // Moves by all elapsed seconds, not just those closed, so the remainder stays under one
    // second, as Decode requires.
    secondStart_ += seconds * kSecond;
}

void StatsHistory::CloseSecond()
{
    closed_[closedNext_] = current_;
    // The write position is also the oldest entry once the ring is full, so the next close
    // overwrites it.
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
    // Must come before the counting, or this step would land in a second that has already ended.
    Advance(now);
    ++age;
    ++current_.steps;
    bugs_ = world.BugCount();
    plants_ = world.PlantCount();
    // The world's counters are running totals, so a step adds the difference from the last one:
    // 100 then 103 adds 3. The first step fed only sets the baseline.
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

// Frames move the clock too, so seconds go on closing while no steps arrive.
void StatsHistory::RecordFrame(uint32_t now)
{
    Advance(now);
    ++current_.frames;
}

uint64_t StatsHistory::BirthsLastMinute() const
{
    uint64_t total = current_.births;
    // Stops at 59 closed seconds, since the current one makes the sixtieth; the oldest of a full
    // ring is left out.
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

// Gives tenths, rounded to nearest: 301 frames over five closed seconds give (3010 + 2) / 5 = 602,
// or 60.2 per second. The unfinished second is left out once one has closed, as it would pull the
// rate down.
uint64_t StatsHistory::Rate(uint32_t Bucket::*field) const
{
    const int seconds = std::min(closedCount_, kRateSeconds);
    if (seconds == 0) {
        const uint64_t elapsed = lastTime_ - secondStart_;
        // Milliseconds to tenths per second: 30 frames in 500 ms give 600. Zero elapsed time is
        // answered with 0 to avoid the division.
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

// --- Kept history ------------------------------------------------------------------
//
// Little-endian, fixed width: u32 layout version (1), u64 age, u8 started,
// u32 second start, u32 last time, i32 bugs, i32 plants, u8 have counters,
// u64 last births, u64 last deaths, the current second's bucket and the 60
// closed ones (u32 births, deaths, frames, steps each), i32 next closed slot,
// i32 closed count, 600 i32 bug and 600 i32 plant samples, i32 next sample
// slot, i32 sample count.

namespace {

constexpr uint32_t kLayoutVersion = 1;

class Out {
public:
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
};

// A read past the end returns 0 and clears ok_ for good, so a caller can read everything and check
// once at the end.
class In {
public:
    explicit In(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return at_ == bytes_.size(); }
    uint8_t U8()
    {
        if (!Have(1)) {
            return 0;
        }
        return bytes_[at_++];
    }
    uint32_t U32()
    {
        if (!Have(4)) {
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(bytes_[at_++]) << (8 * i);
        }
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64()
    {
        // Read in its own statement because the operands of | have no fixed order of evaluation,
        // and the low half comes first.
        const uint64_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }

private:
    bool Have(size_t n)
    {
        // at_ never passes the size, so this subtraction cannot wrap.
        if (bytes_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

// The result is 5838 bytes whatever the history holds, as unused ring slots are written too. Any
// change of order or array size needs the same change in Decode and a new layout version.
std::vector<uint8_t> StatsHistory::Encode() const
{
    Out out;
    out.U32(kLayoutVersion);
    out.U64(age);
    out.U8(started_ ? 1 : 0);
    out.U32(secondStart_);
    out.U32(lastTime_);
    out.I32(bugs_);
    out.I32(plants_);
    out.U8(haveCounters_ ? 1 : 0);
    out.U64(lastBirths_);
    out.U64(lastDeaths_);
    auto bucket = [&](const Bucket& b) {
        out.U32(b.births);
        out.U32(b.deaths);
        out.U32(b.frames);
        out.U32(b.steps);
    };
    bucket(current_);
    for (const Bucket& b : closed_) {
        bucket(b);
    }
    out.I32(closedNext_);
    out.I32(closedCount_);
    for (const int32_t v : bugSamples_) {
        out.I32(v);
    }
    for (const int32_t v : plantSamples_) {
        out.I32(v);
    }
    out.I32(sampleNext_);
    out.I32(sampleCount_);
    // A member of a local object is not moved implicitly on return, so without std::move the bytes
    // would be copied.
    return std::move(out.bytes);
}

bool StatsHistory::Decode(const std::vector<uint8_t>& bytes)
{
    In in(bytes);
    // Empty input also ends here, since the failed read gives 0.
    if (in.U32() != kLayoutVersion) {
        return false;
    }
    // Filled apart from this object, so a refusal halfway leaves the present history untouched.
    StatsHistory h;
    h.age = in.U64();
    // Held as a raw byte until the checks below, so that values other than 0 and 1 can be refused.
    const uint8_t started = in.U8();
    h.secondStart_ = in.U32();
    h.lastTime_ = in.U32();
    h.bugs_ = in.I32();
    h.plants_ = in.I32();
    const uint8_t haveCounters = in.U8();
    h.lastBirths_ = in.U64();
    h.lastDeaths_ = in.U64();
    auto bucket = [&](Bucket& b) {
        b.births = in.U32();
        b.deaths = in.U32();
        b.frames = in.U32();
        b.steps = in.U32();
    };
    bucket(h.current_);
    for (Bucket& b : h.closed_) {
        bucket(b);
    }
    h.closedNext_ = in.I32();
    h.closedCount_ = in.I32();
    for (int32_t& v : h.bugSamples_) {
        v = in.I32();
    }
    for (int32_t& v : h.plantSamples_) {
        v = in.I32();
    }
    h.sampleNext_ = in.I32();
    h.sampleCount_ = in.I32();
    // The ring positions index the arrays and the second in progress is
    // shorter than a second: anything else is no history Encode wrote.
    if (!in.ok() || !in.AtEnd() || started > 1 || haveCounters > 1 || h.closedNext_ < 0 ||
        h.closedNext_ >= kEventSeconds || h.closedCount_ < 0 || h.closedCount_ > kEventSeconds ||
        h.sampleNext_ < 0 || h.sampleNext_ >= kSampleSeconds || h.sampleCount_ < 0 ||
        h.sampleCount_ > kSampleSeconds || h.lastTime_ - h.secondStart_ >= kSecond) {
        return false;
    }
    h.started_ = started == 1;
    h.haveCounters_ = haveCounters == 1;
    *this = h;
    return true;
}
