// The Python module's cost against the lab tool's, and a sweep's parallel
// efficiency. Each benchmark runs the programs as a user would, as child
// processes, timed by the processor time they use (their wall time is a
// counter):
//
//   BM_LabTool/<run>        quorvel-sim --seed 7 --ticks T <options>
//   BM_PythonStep/<run>     python3: World(7, <options>).step(T), the same run
//   BM_PythonStepLoop/<run> python3: the same run as T calls of step(1)
//   BM_Overhead/<run>       both on the same run in turn, the overhead in per cent
//   BM_Start/<program>      each with 0 ticks: the start-up in the figures above
//   BM_Sweep240             a sweep of 240 runs on a local cluster of one
//                           worker per core against the same runs one after
//                           another in one process (sweep_bench.py); its
//                           counters are the serial sum, the sweep's wall time
//                           with and without the cluster's start, and the
//                           parallel efficiency serial / (wall * workers).
//
// The overhead of the module is BM_PythonStep / BM_LabTool - 1 for the same
// run, which BM_Overhead measures with the two interleaved. The machine's load (/proc/loadavg) is a counter of each benchmark, as
// other work on the machine changes both figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Run {
    const char* name;
    const char* ticks;
    std::vector<std::string> labOptions;
    const char* pythonOptions;
};

// A crowded world (hundreds of bugs and plants all run long) and the default
// one, which dies down to a few bugs and is cheap to step.
const Run kRuns[] = {
    {"crowded", "30000", {"--max-bugs", "400", "--max-plants", "400"}, "max_bugs=400, max_plants=400"},
    {"default", "400000", {}, ""},
};

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0.0;
    in >> load;
    return load;
}

// Runs the program to its end with standard output to `out` (or /dev/null);
// false when it failed. `cpuSeconds` gets the processor time it used (user
// and system, its children included).
bool RunProgram(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                double* cpuSeconds = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return false;
    }
    if (cpuSeconds != nullptr) {
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The interpreter, finding the build's module.
std::vector<std::string> Python(const std::string& code)
{
    setenv("PYTHONPATH", QUORVEL_PYTHON_PATH, 1);
    return {QUORVEL_PYTHON, "-c", code};
}

std::string PythonRun(const Run& run, bool loop, bool noTicks)
{
    std::string code = "import quorvel\nworld = quorvel.World(7";
    if (run.pythonOptions[0] != '\0') {
        code += std::string(", ") + run.pythonOptions;
    }
    code += ")\n";
    const std::string ticks = noTicks ? "0" : run.ticks;
    code += loop ? "step = world.step\nfor _ in range(" + ticks + "):\n    step()\n" : "world.step(" + ticks + ")\n";
    return code;
}

// The time of an iteration is the processor time the program used, which
// the machine's other work changes far less than the wall time (a counter).
void Measure(benchmark::State& state, const std::vector<std::string>& args)
{
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0.0;
        if (!RunProgram(args, "/dev/null", &cpu)) {
            state.SkipWithError("the program failed");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(cpu);
    }
    state.counters["wall_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["load"] = LoadAverage();
}

void BM_LabTool(benchmark::State& state)
{
    const Run& run = kRuns[state.range(0)];
    std::vector<std::string> args = {QUORVEL_LAB_TOOL, "--seed", "7", "--ticks", run.ticks};
    args.insert(args.end(), run.labOptions.begin(), run.labOptions.end());
    state.SetLabel(run.name);
    Measure(state, args);
}

void BM_PythonStep(benchmark::State& state)
{
    const Run& run = kRuns[state.range(0)];
    state.SetLabel(run.name);
    Measure(state, Python(PythonRun(run, false, false)));
}

void BM_PythonStepLoop(benchmark::State& state)
{
    const Run& run = kRuns[state.range(0)];
    state.SetLabel(run.name);
    Measure(state, Python(PythonRun(run, true, false)));
}

// The two programs on the same run, one after the other in each iteration
// (in turn first), so that a change in the machine's load falls on both:
// the iteration's time is the module's, the counters the lab tool's and the
// module's processor time and the overhead in per cent.
void BM_Overhead(benchmark::State& state)
{
    const Run& run = kRuns[state.range(0)];
    std::vector<std::string> lab = {QUORVEL_LAB_TOOL, "--seed", "7", "--ticks", run.ticks};
    lab.insert(lab.end(), run.labOptions.begin(), run.labOptions.end());
    const std::vector<std::string> python = Python(PythonRun(run, false, false));
    double labTotal = 0.0;
    double pythonTotal = 0.0;
    double labLeast = 1e300;
    double pythonLeast = 1e300;
    bool labFirst = true;
    for (auto _ : state) {
        double labCpu = 0.0;
        double pythonCpu = 0.0;
        const bool ok = labFirst ? RunProgram(lab, "/dev/null", &labCpu) && RunProgram(python, "/dev/null", &pythonCpu)
                                 : RunProgram(python, "/dev/null", &pythonCpu) && RunProgram(lab, "/dev/null", &labCpu);
        if (!ok) {
            state.SkipWithError("a program failed");
            return;
        }
        labFirst = !labFirst;
        labTotal += labCpu;
        pythonTotal += pythonCpu;
        labLeast = std::min(labLeast, labCpu);
        pythonLeast = std::min(pythonLeast, pythonCpu);
        state.SetIterationTime(pythonCpu);
    }
    state.SetLabel(run.name);
    const double n = static_cast<double>(state.iterations());
    state.counters["lab_ms"] = labTotal / n * 1e3;
    state.counters["python_ms"] = pythonTotal / n * 1e3;
    state.counters["overhead_pct"] = (pythonTotal / labTotal - 1.0) * 100.0;
    // The least of each: what the run costs when the machine's other work
    // disturbs it least.
    state.counters["lab_min_ms"] = labLeast * 1e3;
    state.counters["python_min_ms"] = pythonLeast * 1e3;
    state.counters["overhead_min_pct"] = (pythonLeast / labLeast - 1.0) * 100.0;
    state.counters["load"] = LoadAverage();
}

void BM_Start(benchmark::State& state)
{
    if (state.range(0) == 0) {
        state.SetLabel("quorvel-sim");
        Measure(state, {QUORVEL_LAB_TOOL, "--seed", "7", "--ticks", "0"});
    } else {
        state.SetLabel("python3 + import quorvel");
        Measure(state, Python(PythonRun(kRuns[1], false, true)));
    }
}

void BM_Sweep240(benchmark::State& state)
{
    const std::string out = "bench-sweep-" + std::to_string(getpid()) + ".txt";
    const unsigned cores = std::thread::hardware_concurrency();
    for (auto _ : state) {
        setenv("PYTHONPATH", QUORVEL_PYTHON_PATH, 1);
        if (!RunProgram({QUORVEL_PYTHON, QUORVEL_SWEEP_BENCH, "--workers", std::to_string(cores)}, out)) {
            state.SkipWithError("sweep_bench.py failed");
            std::remove(out.c_str());
            return;
        }
    }
    // "name value" lines.
    std::ifstream in(out);
    std::string name;
    double value = 0.0;
    while (in >> name >> value) {
        state.counters[name] = value;
    }
    std::remove(out.c_str());
    state.counters["cores"] = cores;
}

}  // namespace

BENCHMARK(BM_LabTool)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);
BENCHMARK(BM_PythonStep)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);
BENCHMARK(BM_PythonStepLoop)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);
BENCHMARK(BM_Overhead)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);
BENCHMARK(BM_Start)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_Sweep240)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
