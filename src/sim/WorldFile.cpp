/*
 * Turns a world into a flat little-endian byte image ending in a CRC-32, and back, and moves that
 * image to and from disk. EncodeWorld sizes its buffer from the list lengths and fills it through
 * a Writer that checks no bounds, so the size sums and the write calls must agree byte for byte.
 * LoadWorld lets CheckFrame judge the header before it allocates for the whole file; DecodeWorld
 * then checks frame and checksum, builds the objects and rebuilds the indexes. Failures return
 * false with a reason in the error string, and the caller's LoadedWorld is assigned just at the
 * end.
 */
#include "sim/WorldFile.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "settings/Settings.h"
#include "sim/Random.h"

// F64 and GetF64 copy the raw bits of a double, so a platform with another double format would
// compile and then misread files from elsewhere. This stops the build there.
static_assert(std::numeric_limits<double>::is_iec559, "doubles are stored as IEEE 754 bits");

namespace {

// --- Layout -------------------------------------------------------------------
// Header offsets (see docs/world-file.md).
constexpr size_t kOffVersion = 8;
// DecodeWorld and CheckFrame read the header by these offsets, while EncodeWorld writes the same
// fields in sequence. A field added or moved here has to change place among the out calls as well.
constexpr size_t kOffBugCount = 12;
constexpr size_t kOffPlantCount = 16;
constexpr size_t kOffMaxPlants = 20;
constexpr size_t kOffMaxBugs = 24;
constexpr size_t kOffRandomState = 28;
constexpr size_t kOffMutationRate = 32;
constexpr size_t kOffTimeRate = 40;
constexpr size_t kOffAge = 48;
constexpr size_t kOffBugIdCounter = 56;
constexpr size_t kOffPlantIdCounter = 60;
constexpr size_t kOffBirths = 64;
constexpr size_t kOffDeathsExhaustion = 72;
constexpr size_t kOffDeathsAge = 80;
constexpr size_t kOffPlantsEaten = 88;
// The last header field starts at 88 and takes 8 bytes, so the header must be 96 bytes long.
static_assert(kOffPlantsEaten + 8 == kWorldHeaderBytes);
// Nine 32-bit integers and five doubles make 76 bytes, and the genes add 8 bytes apiece. The sum
// follows the calls in WriteBug and ReadBug, so a field added there must be counted here too.
static_assert(9 * 4 + 5 * 8 + Genome::kGeneCount * 8 == kWorldBugBytes);
// Two integers and five doubles: 8 + 40 = 48 bytes a plant.
static_assert(2 * 4 + 5 * 8 == kWorldPlantBytes);

// --- CRC-32 (the common polynomial 0xEDB88320, as zip and PNG use it) ------------

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        // An entry is what one byte leaves behind after eight single-bit steps, lowest bit first.
        // For n = 128 seven plain shifts bring c down to 1 and the eighth step turns it into the
        // polynomial, so entry 128 is 0xEDB88320.
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(const uint8_t* data, size_t size)
{
    // Starting from all ones makes leading zero bytes change the result. With the inversion at the
    // end, empty input gives 0 and the text 123456789 gives 0xCBF43926.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        // The low byte of the running value, mixed with the next data byte, picks the table entry
        // that replaces eight single-bit steps; the other 24 bits move down.
        c = kCrcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// --- Little-endian fields ------------------------------------------------------

// Writes fields one after another into a buffer already sized for them.
class Writer {
public:
    // The pointer is borrowed, and no call looks for the end of the buffer: the caller's size sum
    // is the one guard.
    explicit Writer(uint8_t* at) : at_(at) {}
    void Bytes(const uint8_t* data, size_t n)
    {
        std::memcpy(at_, data, n);
        at_ += n;
    }
    void U32(uint32_t v)
    {
        // Lowest byte first whatever the machine's own order: 0x01020304 is written as 04 03 02
        // 01.
        for (int i = 0; i < 4; ++i) {
            *at_++ = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    // The conversion is modulo 2^32, so -1 becomes four FF bytes, which GetI32 turns back into -1.
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v)
    {
        // The low half goes first, so the eight bytes together are little-endian, as GetU64
        // expects.
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void F64(double v)
    {
        uint64_t bits;
        // Copying the bits rather than formatting the number loses nothing, so infinities and
        // negative zero come back as they were.
        std::memcpy(&bits, &v, sizeof bits);
        U64(bits);
    }

private:
    uint8_t* at_;
};

uint32_t GetU32(const uint8_t* p)
{
    // The bytes are widened before the shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. Putting the value together bytewise also lets p be unaligned.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int32_t GetI32(const uint8_t* p)
{
    return static_cast<int32_t>(GetU32(p));
}

uint64_t GetU64(const uint8_t* p)
{
    return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

double GetF64(const uint8_t* p)
{
    const uint64_t bits = GetU64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Reads fields one after another from a span already known to be long enough.
class Reader {
public:
    explicit Reader(const uint8_t* at) : at_(at) {}
    int32_t I32() { return GetI32(Take(4)); }
    double F64() { return GetF64(Take(8)); }

private:
    const uint8_t* Take(size_t n)
    {
        // Hands back the start of the field and steps past it, so the order of the I32 and F64
        // calls alone decides which field is read.
        const uint8_t* p = at_;
        at_ += n;
        return p;
    }
    const uint8_t* at_;
};

// --- Checks ----------------------------------------------------------------------

struct Frame {
    // CheckFrame fills these as it goes, so they count just when it has returned true.
    uint32_t bugCount = 0;
    uint32_t plantCount = 0;
    uint32_t version = 0;
};

// The optional sections (format version 2), by tag.
constexpr char kTagOptions[4] = {'W', 'O', 'P', 'T'};  // u32 switches
constexpr char kTagRefills[4] = {'R', 'F', 'I', 'L'};  // u64 bugs, u64 plants refilled
constexpr char kTagPanel[4] = {'P', 'A', 'N', 'L'};    // the panel's history
constexpr uint32_t kOptionNoRefill = 1u;
// The most that can follow the length word: three section heads, the 4-byte switches, two 64-bit
// refill counts and the longest panel history. A new kind of section must be added to this sum, or
// files that use it to the full are refused.
constexpr uint64_t kSectionsMaxBytes = 3 * kWorldSectionHeadBytes + 4 + 16 + kWorldPanelHistoryMaxBytes;

// The size of a file without sections, checksum included. The counts are widened to 64 bits before
// they are multiplied, so large claims cannot wrap to a small size. With no bugs and 20 plants it
// is 96 + 20 * 48 = 1056 bytes plus the checksum.
uint64_t ExpectedSize(uint32_t bugs, uint32_t plants)
{
    return kWorldHeaderBytes + uint64_t{bugs} * kWorldBugBytes + uint64_t{plants} * kWorldPlantBytes +
           kWorldChecksumBytes;
}

// The checks that need only the start of the file and its size: emptiness,
// magic, version, counts against the size. `head` holds the first
// min(totalSize, kWorldHeaderBytes) bytes.
bool CheckFrame(const uint8_t* head, size_t headSize, uint64_t totalSize, Frame& frame,
                std::string& error)
{
    constexpr uint64_t kSmallest = kWorldHeaderBytes + kWorldChecksumBytes;
    // This comes before the mark is compared, so empty input gets its own message and head is not
    // read for it.
    if (totalSize == 0) {
        error = "is empty";
        return false;
    }
    // A file shorter than the mark is compared over the bytes it has. A world file cut down to 3
    // bytes thus passes here and is reported below as truncated, not as a foreign file.
    const size_t markBytes = headSize < sizeof kWorldFileMagic ? headSize : sizeof kWorldFileMagic;
    if (std::memcmp(head, kWorldFileMagic, markBytes) != 0) {
        error = "is not a Quorvel world file (it does not start with the world file mark)";
        return false;
    }
    // Past this point the header is known to be complete, which the reads at fixed offsets below
    // depend on.
    if (totalSize < kSmallest) {
        error = "is truncated: it has " + std::to_string(totalSize) +
                " bytes, and even an empty world needs " + std::to_string(kSmallest);
        return false;
    }
    const uint32_t version = GetU32(head + kOffVersion);
    if (version == 0) {
        error = "has format version 0, which no Quorvel writes";
        return false;
    }
    // Decided before the counts are looked at, because a later format need not keep them in the
    // same place.
    if (version > kWorldFileVersion) {
        error = "was written by a newer Quorvel (format version " + std::to_string(version) +
                "; this one reads version " + std::to_string(kWorldFileVersion) + ")";
        return false;
    }
    frame.bugCount = GetU32(head + kOffBugCount);
    frame.plantCount = GetU32(head + kOffPlantCount);
    // Limiting the counts first reports an absurd claim as damage; the size test below would call
    // the file truncated and ask for an enormous size.
    if (frame.bugCount > kWorldFileMaxCount || frame.plantCount > kWorldFileMaxCount) {
        error = "is damaged: it claims " + std::to_string(frame.bugCount) + " bugs and " +
                std::to_string(frame.plantCount) + " plants, more than a world holds (" +
                std::to_string(kWorldFileMaxCount) + " of each)";
        return false;
    }
    const uint64_t expected = ExpectedSize(frame.bugCount, frame.plantCount);
    if (totalSize < expected) {
        error = "is truncated: it has " + std::to_string(totalSize) + " bytes, and its " +
                std::to_string(frame.bugCount) + " bugs and " + std::to_string(frame.plantCount) +
                " plants need " + std::to_string(expected);
        return false;
    }
    frame.version = version;
    // A plain file ends with its checksum, so the size must match exactly. Later versions get the
    // looser tests below, and DecodeWorld settles their exact size.
    if (version == kWorldFilePlainVersion && totalSize > expected) {
        error = "has " + std::to_string(totalSize - expected) +
                " bytes of garbage after the end of the world (" + std::to_string(expected) +
                " bytes for its " + std::to_string(frame.bugCount) + " bugs and " +
                std::to_string(frame.plantCount) + " plants)";
        return false;
    }
    // From version 2 the plants are followed by the length of the sections,
    // which only the body can tell; here the file must at least hold it and
    // hold no more than any sections take.
    if (version > kWorldFilePlainVersion) {
        // The checksum is already part of the expected size, so the 4 stands for the length word
        // between plants and sections.
        if (totalSize < expected + 4) {
            error = "is truncated: it has " + std::to_string(totalSize) + " bytes, and its " +
                    std::to_string(frame.bugCount) + " bugs and " + std::to_string(frame.plantCount) +
                    " plants with the length of its sections need " + std::to_string(expected + 4);
            return false;
        }
        // The test above guarantees at least that much, so this unsigned subtraction cannot wrap.
        // The limit also bounds the buffer that LoadWorld allocates from the file size.
        if (totalSize - expected - 4 > kSectionsMaxBytes) {
            error = "is damaged: it has " + std::to_string(totalSize - expected - 4) +
                    " bytes after its plants, more than a world file's sections take (" +
                    std::to_string(kSectionsMaxBytes) + ")";
            return false;
        }
    }
    return true;
}

// The index is the object's place in the file, counted from 0. It is given beside the id because
// the id comes from the same bytes and may itself be damaged.
std::string Which(const char* kind, uint32_t index, int32_t id)
{
    return std::string(kind) + " " + std::to_string(index) + " (id " + std::to_string(id) + ")";
}

std::string OutOfRange(const std::string& who, const char* field, int64_t value, int64_t low,
                       int64_t high)
{
    return "is damaged: " + who + " has " + field + " " + std::to_string(value) + ", outside " +
           std::to_string(low) + " to " + std::to_string(high);
}

// Both ends belong to the range. The 64-bit parameters take 32-bit fields and limits without
// narrowing.
bool InRange(int64_t value, int64_t low, int64_t high)
{
    return low <= value && value <= high;
}

// The integer fields of a bug hold only what a running world gives them, so
// that the simulation's arithmetic on them can neither overflow nor index
// outside a table. The doubles may be anything: the simulation and the scene
// take any value, NaN and infinities included.
bool CheckBug(const Bug& bug, uint32_t index, std::string& error)
{
    const std::string who = Which("bug", index, bug.id);
    // The age is tested first because it serves as the upper end for the rest start age further
    // down.
    if (!InRange(bug.age, 1, kBugAgeLimit)) {
        error = OutOfRange(who, "age", bug.age, 1, kBugAgeLimit);
    } else if (!InRange(bug.animFrame, 0, kBugFrameCount - 1)) {
        error = OutOfRange(who, "animation frame", bug.animFrame, 0, kBugFrameCount - 1);
    } else if (!InRange(static_cast<int32_t>(bug.state), static_cast<int32_t>(BugState::Decide),
                        static_cast<int32_t>(BugState::Rest))) {
        error = OutOfRange(who, "state", static_cast<int32_t>(bug.state), static_cast<int32_t>(BugState::Decide),
                           static_cast<int32_t>(BugState::Rest));
    } else if (!InRange(static_cast<int32_t>(bug.restKind), static_cast<int32_t>(RestKind::NoRest),
                        static_cast<int32_t>(RestKind::TimedRest))) {
        error = OutOfRange(who, "rest kind", static_cast<int32_t>(bug.restKind),
                           static_cast<int32_t>(RestKind::NoRest), static_cast<int32_t>(RestKind::TimedRest));
    } else if (!InRange(bug.restStartAge, -1, bug.age)) {
        // A rest cannot start later than the bug's present age: at age 500, a start of 501 is
        // refused, while 500 and -1 pass.
        error = OutOfRange(who, "rest start age", bug.restStartAge, -1, bug.age);
    } else if (bug.restStartPopulation < 0) {
        // A 32-bit field cannot exceed the upper end named in this message, so testing for
        // negative values is enough.
        error = OutOfRange(who, "rest start population", bug.restStartPopulation, 0,
                           std::numeric_limits<int32_t>::max());
    } else {
        return true;
    }
    return false;
}

// The range test is written as a negation so that NaN, for which both comparisons are false, is
// refused as well.
bool CheckPlant(const Plant& plant, uint32_t index, std::string& error)
{
    // Its sprite and tint are derived from the colour, which a plant always
    // has within [0, 1].
    if (!(plant.colour >= 0.0 && plant.colour <= 1.0)) {
        // Seventeen significant digits identify a double exactly, so a colour barely above 1 does
        // not show up in the message as 1; the text fits easily in 64 characters.
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", plant.colour);
        error = "is damaged: " + Which("plant", index, plant.id) + " has colour " + text +
                ", outside 0 to 1";
        return false;
    }
    return true;
}

Bug* ReadBug(Reader& in)
{
    // The nothrow form gives null when memory runs out, which DecodeWorld turns into a message.
    // Until AppendRead links it, the new bug belongs to the caller.
    Bug* bug = new (std::nothrow) Bug(Blank);
    if (bug == nullptr) {
        return nullptr;
    }
    bug->id = in.I32();
    bug->age = in.I32();
    bug->animFrame = in.I32();
    // Any number (the enums' underlying type is fixed); CheckBug refuses
    // those no state or rest kind has.
    bug->state = static_cast<BugState>(in.I32());
    bug->restKind = static_cast<RestKind>(in.I32());
    bug->targetPlantId = in.I32();
    bug->targetBugId = in.I32();
    bug->restStartAge = in.I32();
    bug->restStartPopulation = in.I32();
    bug->x = in.F64();
    bug->y = in.F64();
    bug->energy = in.F64();
    bug->shownEnergy = in.F64();
    bug->heading = in.F64();
    // The genes pass through a plain array, so their order in the file is the one FromArray and
    // ToArray use. Changing that order would still load old files, but with genes swapped.
    double genes[Genome::kGeneCount];
    for (double& gene : genes) {
        gene = in.F64();
    }
    bug->genome.FromArray(genes);
    return bug;
}

// Must name the fields in the same order and width as ReadBug. The static_assert on kWorldBugBytes
// catches neither a swapped pair nor a field missing here.
void WriteBug(Writer& out, const Bug& bug)
{
    out.I32(bug.id);
    out.I32(bug.age);
    out.I32(bug.animFrame);
    out.I32(static_cast<int32_t>(bug.state));
    out.I32(static_cast<int32_t>(bug.restKind));
    out.I32(bug.targetPlantId);
    out.I32(bug.targetBugId);
    out.I32(bug.restStartAge);
    out.I32(bug.restStartPopulation);
    out.F64(bug.x);
    out.F64(bug.y);
    out.F64(bug.energy);
    out.F64(bug.shownEnergy);
    out.F64(bug.heading);
    double genes[Genome::kGeneCount];
    bug.genome.ToArray(genes);
    for (double gene : genes) {
        out.F64(gene);
    }
}

// Gives null when out of memory, as ReadBug does. The colour is stored raw; DecodeWorld passes it
// through SetColour once CheckPlant has accepted it.
Plant* ReadPlant(Reader& in)
{
    Plant* plant = new (std::nothrow) Plant(Blank);
    if (plant == nullptr) {
        return nullptr;
    }
    plant->id = in.I32();
    plant->seedClock = in.I32();
    plant->x = in.F64();
    plant->y = in.F64();
    plant->energy = in.F64();
    plant->shownEnergy = in.F64();
    plant->colour = in.F64();
    return plant;
}

void WritePlant(Writer& out, const Plant& plant)
{
    out.I32(plant.id);
    out.I32(plant.seedClock);
    out.F64(plant.x);
    out.F64(plant.y);
    out.F64(plant.energy);
    out.F64(plant.shownEnergy);
    out.F64(plant.colour);
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

// Gives callers outside the same sum that EncodeWorld appends. To match a file's stored value, it
// has to cover the bytes before the checksum and not the checksum itself.
uint32_t WorldFileChecksum(const uint8_t* data, size_t size)
{
    return Crc32(data, size);
}

// --- Settings and process state ----------------------------------------------------

WorldSettings WorldSettings::From(const Settings& record)
{
    // Just these four settings travel with a world; others, such as filterGraphics, are not in the
    // file.
    WorldSettings s;
    s.maxPlants = record.maxPlants;
    s.maxBugs = record.maxBugs;
    s.mutationRate = record.mutationRate;
    s.timeRate = record.timeRate;
    return s;
}

void WorldSettings::ApplyTo(Settings& record) const
{
    // Overwrites the four stored settings and leaves the rest of the record as the caller had it.
    record.maxPlants = maxPlants;
    record.maxBugs = maxBugs;
    record.mutationRate = mutationRate;
    record.timeRate = timeRate;
}

WorldProcessState WorldProcessState::Of(const World& world)
{
    WorldProcessState s;
    // The random state and the id counters are saved together so that a loaded world goes on with
    // the draws and ids that were due next.
    s.randomState = world.random.state;
    s.bugIdCounter = world.bugIdCounter;
    s.plantIdCounter = world.plantIdCounter;
    return s;
}

void WorldProcessState::ApplyTo(World& world) const
{
    world.random.Seed(randomState);
    world.bugIdCounter = bugIdCounter;
    world.plantIdCounter = plantIdCounter;
}

std::unique_ptr<World> LoadedWorld::TakeUp()
{
    // Ownership passes to the caller and the member becomes null, so a second call returns null.
    return std::move(world);
}

std::unique_ptr<World> LoadedWorld::TakeUp(const Settings& record)
{
    // The record replaces the world's settings as a whole. The file's maximums and mutation rate
    // survive only if the caller has put them into the record first, for instance with
    // WorldSettings::ApplyTo.
    if (world != nullptr) {
        world->settings = record;
    }
    return std::move(world);
}

// --- Encoding ------------------------------------------------------------------------

std::vector<uint8_t> EncodeWorld(const World& world, const std::vector<uint8_t>& panelHistory)
{
    const WorldSettings shapedBy = WorldSettings::From(world.settings);
    const WorldProcessState process = WorldProcessState::Of(world);
    // The objects are counted by walking the links that the write loops below follow, so the
    // buffer fits what they write even if the world's own counters differ.
    uint32_t bugs = 0;
    for (const Bug* b = world.BugHead(); b != nullptr; b = b->next) {
        ++bugs;
    }
    uint32_t plants = 0;
    for (const Plant* p = world.PlantHead(); p != nullptr; p = p->next) {
        ++plants;
    }
    // Each section only when it says something: a world without any is the
    // plain version 1 file.
    const bool options = !world.refill;
    // One nonzero counter is enough, and both are then written. ReadSections refuses a section in
    // which both are 0, so the two conditions must stay matched.
    const bool refills = world.stats.bugsRefilled != 0 || world.stats.plantsRefilled != 0;
    // A panel history over the limit is left out without an error and the rest of the world is
    // still saved; ReadSections would refuse it.
    const bool panel = !panelHistory.empty() && panelHistory.size() <= kWorldPanelHistoryMaxBytes;
    // The total covers heads and contents but not the length word in front, which is added where
    // the buffer is sized. With refill switched off and nothing else to say, it is 8 + 4 = 12.
    size_t sections = 0;
    sections += options ? kWorldSectionHeadBytes + 4 : 0;
    sections += refills ? kWorldSectionHeadBytes + 16 : 0;
    sections += panel ? kWorldSectionHeadBytes + panelHistory.size() : 0;

    std::vector<uint8_t> bytes(static_cast<size_t>(ExpectedSize(bugs, plants)) +
                               (sections != 0 ? 4 + sections : 0));
    Writer out(bytes.data());
    out.Bytes(kWorldFileMagic, sizeof kWorldFileMagic);
    // A world without sections is marked with the plain version, so programs that know just that
    // version can still read it.
    out.U32(sections != 0 ? kWorldFileVersion : kWorldFilePlainVersion);
    out.U32(bugs);
    out.U32(plants);
    out.I32(shapedBy.maxPlants);
    out.I32(shapedBy.maxBugs);
    out.U32(process.randomState);
    out.F64(shapedBy.mutationRate);
    out.F64(shapedBy.timeRate);
    out.U64(world.age);
    out.I32(process.bugIdCounter);
    out.I32(process.plantIdCounter);
    out.U64(world.stats.births);
    out.U64(world.stats.deathsExhaustion);
    out.U64(world.stats.deathsAge);
    out.U64(world.stats.plantsEaten);
    // Written from head to tail. DecodeWorld appends at the tail, so the list order, which decides
    // the order of the simulation's walks, is kept.
    for (const Bug* b = world.BugHead(); b != nullptr; b = b->next) {
        WriteBug(out, *b);
    }
    for (const Plant* p = world.PlantHead(); p != nullptr; p = p->next) {
        WritePlant(out, *p);
    }
    if (sections != 0) {
        out.U32(static_cast<uint32_t>(sections));
    }
    // Writes a section's head, its tag and then the length of its contents. The caller must follow
    // it with exactly that many bytes.
    auto Section = [&](const char (&tag)[4], size_t length) {
        out.Bytes(reinterpret_cast<const uint8_t*>(tag), 4);
        out.U32(static_cast<uint32_t>(length));
    };
    if (options) {
        Section(kTagOptions, 4);
        out.U32(kOptionNoRefill);
    }
    if (refills) {
        Section(kTagRefills, 16);
        out.U64(world.stats.bugsRefilled);
        out.U64(world.stats.plantsRefilled);
    }
    if (panel) {
        Section(kTagPanel, panelHistory.size());
        out.Bytes(panelHistory.data(), panelHistory.size());
    }
    const size_t body = bytes.size() - kWorldChecksumBytes;
    // The sum covers everything before it, header and sections included, and fills the last bytes
    // of the buffer.
    out.U32(Crc32(bytes.data(), body));
    return bytes;
}

namespace {

// Reads the optional sections that fill [at, end). A file holds exactly what
// EncodeWorld writes, so that reading and writing again gives the same bytes:
// at least one section, in the order switches, refills, panel history, each
// only when it says something. Anything else is damage (a later program
// that adds a section writes a later version).
bool ReadSections(const uint8_t* at, const uint8_t* end, LoadedWorld& loaded, std::string& error)
{
    // A world with nothing to say in sections is written as the plain version, so a length of zero
    // here cannot come from EncodeWorld.
    if (at == end) {
        error = "is damaged: it is of version 2 but has no sections after its plants";
        return false;
    }
    // The position in this array is the section's number: the branches below test for 0 and 1, and
    // the ordering rule compares these numbers.
    const char* const order[] = {kTagOptions, kTagRefills, kTagPanel};
    size_t next = 0;  // the first tag that may still come
    while (at < end) {
        // Makes sure that tag and length can be read before they are touched.
        if (static_cast<size_t>(end - at) < kWorldSectionHeadBytes) {
            error = "is damaged: a section after its plants is cut short";
            return false;
        }
        const std::string tag(reinterpret_cast<const char*>(at), 4);
        const uint32_t length = GetU32(at + 4);
        at += kWorldSectionHeadBytes;
        // The length is compared with what is left after the head, so the reads below and the
        // final step forward stay within the sections.
        if (length > static_cast<size_t>(end - at)) {
            error = "is damaged: its section '" + tag + "' claims " + std::to_string(length) +
                    " bytes, more than are left before the checksum";
            return false;
        }
        size_t which = 0;
        while (which < 3 && std::memcmp(tag.data(), order[which], 4) != 0) {
            ++which;
        }
        if (which == 3) {
            error = "is damaged: it has a section '" + tag + "' that no Quorvel writes";
            return false;
        }
        // Since next is one past the last section seen, one comparison catches both repeats and
        // wrong order. After RFIL, next is 2, so another RFIL (1) and a late WOPT (0) are both
        // refused.
        if (which < next) {
            error = "is damaged: its section '" + tag + "' comes twice or out of order";
            return false;
        }
        next = which + 1;
        // For sections of fixed size. It runs before the contents are read, so a length of 2
        // cannot lead GetU32 past the section.
        auto Sized = [&](uint32_t want) {
            if (length != want) {
                error = "is damaged: its section '" + tag + "' has " + std::to_string(length) +
                        " bytes instead of " + std::to_string(want);
                return false;
            }
            return true;
        };
        if (which == 0) {
            if (!Sized(4)) {
                return false;
            }
            const uint32_t switches = GetU32(at);
            // The whole word is compared, not one bit, so unknown switches are refused rather than
            // dropped at the next save, and so is a word with none set.
            if (switches != kOptionNoRefill) {
                error = "is damaged: its switches are " + std::to_string(switches) +
                        ", and only the refill switch (1) exists";
                return false;
            }
            loaded.world->refill = false;
        } else if (which == 1) {
            if (!Sized(16)) {
                return false;
            }
            loaded.world->stats.bugsRefilled = GetU64(at);
            loaded.world->stats.plantsRefilled = GetU64(at + 8);
            // EncodeWorld leaves this section out when both counts are 0, so accepting it would
            // break the rule that saving again gives the same bytes.
            if (loaded.world->stats.bugsRefilled == 0 && loaded.world->stats.plantsRefilled == 0) {
                error = "is damaged: its section of refills counts none";
                return false;
            }
        } else {
            if (length == 0 || length > kWorldPanelHistoryMaxBytes) {
                error = "is damaged: its panel history has " + std::to_string(length) + " bytes";
                return false;
            }
            loaded.panelHistory.assign(at, at + length);
        }
        at += length;
    }
    return true;
}

}  // namespace

// --- Decoding ------------------------------------------------------------------------

bool DecodeWorld(const uint8_t* data, size_t size, LoadedWorld& out, std::string& error)
{
    Frame frame;
    const size_t headSize = size < kWorldHeaderBytes ? size : kWorldHeaderBytes;
    // LoadWorld has already run this check, but bytes may also be handed in directly, and the
    // reads below rely on it.
    if (!CheckFrame(data, headSize, size, frame, error)) {
        return false;
    }
    // Version 2: the sections' length right after the plants must account
    // for the rest of the file up to the checksum.
    const size_t plantsEnd = static_cast<size_t>(ExpectedSize(frame.bugCount, frame.plantCount)) - kWorldChecksumBytes;
    uint64_t sectionBytes = 0;
    if (frame.version > kWorldFilePlainVersion) {
        // Within bounds because CheckFrame asked for four bytes beyond the expected size when the
        // file is past the plain version.
        sectionBytes = GetU32(data + plantsEnd);
        // Sections of 12 bytes put the end 16 bytes past the plants, plus the checksum. The sum is
        // made in 64 bits, and the size must equal it exactly.
        const uint64_t whole = plantsEnd + 4 + sectionBytes + kWorldChecksumBytes;
        if (sectionBytes > kSectionsMaxBytes) {
            error = "is damaged: it claims " + std::to_string(sectionBytes) +
                    " bytes of sections, more than a world file's sections take (" +
                    std::to_string(kSectionsMaxBytes) + ")";
            return false;
        }
        if (size < whole) {
            error = "is truncated: it has " + std::to_string(size) + " bytes, and its " +
                    std::to_string(frame.bugCount) + " bugs, " + std::to_string(frame.plantCount) +
                    " plants and " + std::to_string(sectionBytes) + " bytes of sections need " +
                    std::to_string(whole);
            return false;
        }
        if (size > whole) {
            error = "has " + std::to_string(size - whole) + " bytes of garbage after the end of the world (" +
                    std::to_string(whole) + " bytes for its " + std::to_string(frame.bugCount) + " bugs, " +
                    std::to_string(frame.plantCount) + " plants and " + std::to_string(sectionBytes) +
                    " bytes of sections)";
            return false;
        }
    }
    const size_t body = size - kWorldChecksumBytes;
    const uint32_t stored = GetU32(data + body);
    const uint32_t computed = Crc32(data, body);
    // Compared before a world is built, so ordinary corruption stops here. The field checks below
    // are still needed, since a wrong value can carry a matching checksum.
    if (stored != computed) {
        char text[96];
        std::snprintf(text, sizeof text, "(stored %08x, computed %08x)", stored, computed);
        error = std::string("is damaged: its checksum does not match its contents ") + text;
        return false;
    }

    // Everything is gathered in this local, so an early return frees the half-built world and
    // leaves the caller's object as it was.
    LoadedWorld loaded;
    loaded.settings.maxPlants = GetI32(data + kOffMaxPlants);
    loaded.settings.maxBugs = GetI32(data + kOffMaxBugs);
    loaded.settings.mutationRate = GetF64(data + kOffMutationRate);
    loaded.settings.timeRate = GetF64(data + kOffTimeRate);
    // A bug's doubles may be infinite or NaN, but the two rates may not.
    if (!std::isfinite(loaded.settings.mutationRate) || !std::isfinite(loaded.settings.timeRate)) {
        error = "is damaged: its mutation rate or time rate is not a finite number";
        return false;
    }
    loaded.process.randomState = GetU32(data + kOffRandomState);
    loaded.process.bugIdCounter = GetI32(data + kOffBugIdCounter);
    loaded.process.plantIdCounter = GetI32(data + kOffPlantIdCounter);

    // The file supplies four settings and the rest keep what this constructor gives them. A caller
    // with its own record passes it to TakeUp.
    Settings record(Settings::DefaultsOnly{});
    loaded.settings.ApplyTo(record);
    loaded.world.reset(new (std::nothrow) World(EmptyWorld, record));
    if (loaded.world == nullptr) {
        error = "cannot be loaded: not enough memory";
        return false;
    }
    World& world = *loaded.world;
    loaded.process.ApplyTo(world);
    world.age = GetU64(data + kOffAge);
    world.stats.births = GetU64(data + kOffBirths);
    world.stats.deathsExhaustion = GetU64(data + kOffDeathsExhaustion);
    world.stats.deathsAge = GetU64(data + kOffDeathsAge);
    world.stats.plantsEaten = GetU64(data + kOffPlantsEaten);

    const std::string noMemory = "cannot be loaded: not enough memory for its " +
                                 std::to_string(frame.bugCount) + " bugs and " +
                                 std::to_string(frame.plantCount) + " plants";
    // The reader continues from bug to bug and on into the plants, which works because the records
    // lie end to end.
    Reader in(data + kWorldHeaderBytes);
    for (uint32_t i = 0; i < frame.bugCount; ++i) {
        Bug* bug = ReadBug(in);
        if (bug == nullptr) {
            error = noMemory;
            return false;
        }
        // Linked before it is checked, so that the world's destructor frees
        // it along with the rest should the check fail.
        world.AppendRead(bug);
        if (!CheckBug(*bug, i, error)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < frame.plantCount; ++i) {
        Plant* plant = ReadPlant(in);
        if (plant == nullptr) {
            error = noMemory;
            return false;
        }
        // Linked before the check, as with the bugs, so that a refused plant is freed with its
        // world.
        world.AppendRead(plant);
        if (!CheckPlant(*plant, i, error)) {
            return false;
        }
        // Recomputes the sprite and tint, which are not in the file. It has to come after
        // CheckPlant has confirmed that the colour is within 0 to 1.
        plant->SetColour(plant->colour);
    }
    // For a plain file this pointer is already the end of the data; the version test in the
    // condition keeps it from being read.
    const uint8_t* sections = data + plantsEnd + 4;
    if (frame.version > kWorldFilePlainVersion && !ReadSections(sections, data + body, loaded, error)) {
        return false;
    }
    // The lists are linked here directly rather than through AddBug and
    // AddPlant, which would refuse objects past a maximum that the caller may
    // yet change; the query indexes, which World keeps beside its lists, are
    // rebuilt from them now.
    world.RebuildIndexes();
    out = std::move(loaded);
    return true;
}

// --- Files ---------------------------------------------------------------------------

bool SaveWorld(const World& world, const std::string& path, std::string& error,
               const WriteOptions& how, const std::vector<uint8_t>& panelHistory)
{
    const std::string named = "the world file " + Quoted(path);
    std::vector<uint8_t> bytes;
    // The image is complete before the output is opened, so running out of memory here does not
    // touch the path.
    try {
        bytes = EncodeWorld(world, panelHistory);
    } catch (const std::bad_alloc&) {
        error = "cannot write " + named + ": not enough memory";
        return false;
    }

    OutputFile out;
    std::string why;
    if (!out.Open(path, how, why)) {
        error = "cannot write " + named + ": " + why;
        return false;
    }
    // Success is decided by Commit, whose answer is the one tested, so the save must not be
    // reported as done before it returns true.
    out.Write(bytes.data(), bytes.size());
    if (!out.Commit(why)) {
        error = "cannot write " + named + ": " + why;
        return false;
    }
    return true;
}

bool LoadWorld(const std::string& path, LoadedWorld& out, std::string& error)
{
    const std::string named = "the world file " + Quoted(path);
    // Only a regular file is opened: a FIFO or a device would make the read
    // wait for a writer that may never come.
    std::string why;
    bool missing = false;
    std::FILE* file = OpenForReading(path, &why, &missing);
    if (file == nullptr) {
        error = (missing ? "cannot open " : "cannot read ") + named + ": " + why;
        return false;
    }
    std::error_code ec;
    // Closes the file on each return below. It is declared after the null test because fclose must
    // not be given a null pointer.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    const uintmax_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read " + named + ": " + ec.message();
        return false;
    }
    uint8_t head[kWorldHeaderBytes];
    // A file shorter than the header simply gives a smaller headSize, which CheckFrame can judge;
    // just a real read error ends the load here.
    const size_t headSize = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) {
        error = "cannot read " + named + ": " + std::strerror(errno);
        return false;
    }
    Frame frame;
    // Run on the header alone, so a foreign or oversized file is refused before memory is set
    // aside for it. The messages start with a verb, which is why the file's name goes in front.
    if (!CheckFrame(head, headSize, fileSize, frame, error)) {
        error = named + " " + error;
        return false;
    }

    // The counts fit the size, so this is as much as the file holds.
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(fileSize));
    } catch (const std::bad_alloc&) {
        error = named + " cannot be loaded: not enough memory";
        return false;
    }
    // The header has already been taken from the stream, so it is copied in and reading goes on
    // behind it.
    std::memcpy(bytes.data(), head, headSize);
    const size_t rest = bytes.size() - headSize;
    const size_t got = std::fread(bytes.data() + headSize, 1, rest, file);
    if (std::ferror(file)) {
        error = "cannot read " + named + ": " + std::strerror(errno);
        return false;
    }
    // The size was taken before the reading. Too few bytes mean that the file has shrunk since
    // then, and one more byte after the last means that it has grown.
    if (got != rest || std::fgetc(file) != EOF) {
        error = named + " changed while it was being read";
        return false;
    }
    if (!DecodeWorld(bytes.data(), bytes.size(), out, error)) {
        error = named + " " + error;
        return false;
    }
    return true;
}
