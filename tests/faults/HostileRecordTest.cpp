// A damaged settings record put to work: maximums and rates far beyond what
// anyone would choose. The world must keep stepping in bounded time, also
// when memory runs out, instead of hanging in a tick.
//
// The first record is the fuzzer's find (fuzz/regression/settings/): a maximum
// of 1.66e9 plants with a mutation rate of 2.9e75. Within a tick the plants'
// energies drift to ~1e75, every plant then asks for 9e18 offspring, and
// memory runs out; seeding used to go on asking for memory for each of the
// remaining offspring, which never ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"

namespace {

struct HostileCase {
    const char* name;
    int32_t maxPlants;
    int32_t maxBugs;
    double mutationRate;
    uint32_t seed;
    int ticks;
};

const HostileCase kCases[] = {
    {"fuzzer_find", 1660944448, -1442906111, 2.8948012024109395e+75, 64, 15},
    {"all_at_most", INT32_MAX, INT32_MAX, 1.0e300, 1, 15},
    {"large_rate_small_world", 40, 250, 1.0e300, 3, 2000},
    {"negative_rate", INT32_MAX, 10, -1.0e300, 5, 15},
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than the limit
#else
constexpr bool kSanitized = false;
#endif

class HostileRecordTest : public ::testing::TestWithParam<HostileCase> {};

// In a child whose address space is held to 1 GiB, so that running out of
// memory is certain and quick; the child must finish its ticks within a
// minute.
TEST_P(HostileRecordTest, WorldStepsInBoundedTimeWhenMemoryRunsOut)
{
    if (kSanitized) {
        GTEST_SKIP() << "needs an address-space limit, which the sanitizers do not allow";
    }
    const HostileCase c = GetParam();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        static Settings record(Settings::DefaultsOnly{});
        record.maxPlants = c.maxPlants;
        record.maxBugs = c.maxBugs;
        record.mutationRate = c.mutationRate;
        World* world = new World(record, c.seed);
        for (int t = 0; t < c.ticks; ++t) {
            world->Step();
        }
        _exit(world->PlantCount() >= 0 && world->BugCount() >= 0 ? 0 : 4);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << c.name << ": the world did not finish " << c.ticks << " ticks within a minute";
    }
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Records, HostileRecordTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
