// _quorvel: the native part of the Python module quorvel. A World here is a
// world of the simulation with its own settings; it steps with the
// interpreter's lock released, answers its dump, its objects as columns of
// numpy arrays, its frames as RGB arrays and its statistics as tables with
// the lab tool's columns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gfx/StatsHistory.h"
#include "lab/LabRender.h"
#include "lab/SettingsRecord.h"
#include "lab/StatsTable.h"
#include "lab/WorldDump.h"
#include "settings/Settings.h"
#include "platform/PlatformTypes.h"
#include "sim/Genome.h"
#include "sim/World.h"
#include "sim/WorldFile.h"

namespace py = pybind11;

namespace {

// Stays below the largest long long (about 9.22 x 10^18), so a permitted count passes through
// WholeNumber and the signed range check of Record unchanged. The messages of ToTicks and Record
// spell the limit out as 10^18 and have to change with it.
constexpr uint64_t kMaxTicks = 1000000000000000000ull;  // 10^18, as the lab tool
// Has to fit an int, since Render narrows the checked value to one. The message there repeats the
// figure as text.
constexpr int64_t kMaxFrames = 1000000;

// The failures of the module, each a Python exception of its own.
struct WorldFileFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// ApplySettings throws this with the reader's own message. The translator at the end of the module
// turns it into quorvel.SettingsFileError.
struct SettingsFileFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct RenderFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A bad argument, as opposed to a failing file or frame. It becomes Python's built-in ValueError,
// so a handler for QuorvelError does not catch it.
struct BadValue : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The folder of the shipped themes, set by the package as it is imported.
std::string& ThemeFolder()
{
    // Made at the first call and shared by the whole process. It is written by _set_theme_folder
    // and read by Render while the interpreter's lock is held, and that lock is its only guard.
    // Empty until the package has set it.
    static std::string folder;
    return folder;
}

// Runs the object's own Python __repr__, so the interpreter's lock must be held, and a __repr__
// that raises replaces the message being built with its own exception.
std::string Repr(py::handle value)
{
    return py::repr(value).cast<std::string>();
}

bool IsBool(py::handle value)
{
    // Exact test for Python's bool. Bool is a subclass of int there, so without this test True
    // would pass the number conversions as 1.
    return PyBool_Check(value.ptr());
}

// A whole number (a Python int or anything with __index__, not a bool).
bool WholeNumber(py::handle value, long long& out)
{
    // Before PyNumber_Index, which would turn True into 1.
    if (IsBool(value)) {
        return false;
    }
    // Gives a new reference to an int, or null with a Python error set. A float such as 3.0 has no
    // __index__ and is refused, while a numpy integer has one and passes.
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        // The error is cleared because the callers report the failure by a C++ exception of their
        // own. A Python error left pending would surface at some later, unrelated call.
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // A value beyond 64 bits sets overflow without a Python error. The result -1 is both an
    // ordinary value and the sign of an error, so only the pending error tells them apart. On
    // failure `out` is left as it was.
    if (overflow != 0 || (n == -1 && PyErr_Occurred() != nullptr)) {
        PyErr_Clear();
        return false;
    }
    out = n;
    return true;
}

int32_t ToInt32(py::handle value, const char* name)
{
    long long n = 0;
    // The range is tested in the wider type before the cast, so 2147483648 is refused and does not
    // wrap to -2147483648. Negative values are let through here.
    if (!WholeNumber(value, n) || n < INT32_MIN || n > INT32_MAX) {
        throw BadValue(std::string(name) + " needs a whole number within 32 bits, not " + Repr(value));
    }
    return static_cast<int32_t>(n);
}

double ToFinite(py::handle value, const char* name)
{
    // Decides by type before converting. Bool, str and bytes are turned away first, then a float,
    // an int or anything with __float__ is taken, numpy's scalars included.
    const bool number = !IsBool(value) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
                        (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
                         PyObject_HasAttrString(value.ptr(), "__float__"));
    double x = 0.0;
    if (number) {
        x = PyFloat_AsDouble(value.ptr());
        // As in WholeNumber, -1.0 may be a real value, so the pending error decides. An int too
        // large for a double, such as 10**400, raises OverflowError. It is made NAN here so that
        // the one finiteness test below refuses it along with nan and inf.
        if (x == -1.0 && PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            x = NAN;
        }
    }
    if (!number || !std::isfinite(x)) {
        throw BadValue(std::string(name) + " needs a finite number, not " + Repr(value));
    }
    return x;
}

bool ToBool(py::handle value, const char* name)
{
    // Only the two bool objects pass. 0, 1 or an empty list is refused, not read for its truth
    // value.
    if (!IsBool(value)) {
        throw BadValue(std::string(name) + " needs True or False, not " + Repr(value));
    }
    return value.ptr() == Py_True;
}

uint32_t ToSeed(py::handle value)
{
    long long n = 0;
    // The whole unsigned 32-bit range is a seed. 4294967296 is refused, since the cast would make
    // it the same seed as 0.
    if (!WholeNumber(value, n) || n < 0 || n > UINT32_MAX) {
        throw BadValue("seed needs a whole number from 0 to 4294967295, not " + Repr(value));
    }
    return static_cast<uint32_t>(n);
}

uint64_t ToTicks(py::handle value)
{
    long long n = 0;
    const bool whole = WholeNumber(value, n);
    // A negative count gets a message of its own, and has to be caught before the cast below makes
    // it a huge unsigned number: -5 ends here. A value under the 64-bit range, such as -10**30, is
    // not whole to WholeNumber and gets the second message.
    if (whole && n < 0) {
        throw BadValue("ticks must not be negative (got " + Repr(value) + ")");
    }
    if (!whole || static_cast<uint64_t>(n) > kMaxTicks) {
        throw BadValue("ticks needs a whole number from 0 to 10^18, not " + Repr(value));
    }
    return static_cast<uint64_t>(n);
}

// Both ends are included. `range` is only the wording for the message, so the caller must keep it
// in step with `low` and `high`.
int64_t ToRange(py::handle value, const char* name, int64_t low, int64_t high, const char* range)
{
    long long n = 0;
    if (!WholeNumber(value, n) || n < low || n > high) {
        throw BadValue(std::string(name) + " needs a whole number " + range + ", not " + Repr(value));
    }
    return n;
}

std::string ToPath(py::handle value, const char* name)
{
    py::object path;
    try {
        // os.fspath takes str, bytes and path objects such as pathlib.Path. Whatever it raises, an
        // error from the object's own __fspath__ included, becomes a BadValue that names the
        // argument.
        path = py::module_::import("os").attr("fspath")(value);
    } catch (py::error_already_set&) {
        throw BadValue(std::string(name) + " needs a file name, not " + Repr(value));
    }
    // fspath hands bytes back as bytes, so a bytes path gets this far and is refused here.
    if (!py::isinstance<py::str>(path)) {
        throw BadValue(std::string(name) + " needs a file name as text, not " + Repr(value));
    }
    std::string text = path.cast<std::string>();
    // A NUL inside the name would end it early wherever it is used as a C string: "a\0b" would
    // open "a".
    if (text.empty() || text.find('\0') != std::string::npos) {
        throw BadValue(std::string(name) + " needs a file name, not " + Repr(value));
    }
    return text;
}

// --- Statistics records ------------------------------------------------------

// The rows a record collects: one every `every` ticks of the world's age,
// each the lab table's row. Whole columns are kept as integers and real ones
// as doubles, NaN where the figure does not exist (means without bugs).
class Recording {
public:
    // The first row is the world as the record starts, as the lab tool's
    // statistics start with the world before its first tick.
    Recording(uint64_t every, bool spread, const World& world) : table_(spread), every_(every)
    {
        // Before the first row, because the rows count what happened since an earlier point. For a
        // world loaded or already stepped, that point is the totals it has now.
        table_.CountFrom(world.stats);
        const size_t n = table_.Columns().size();
        // AddRow indexes these by column, so they must have their full size before the first call.
        wholes_.resize(n);
        reals_.resize(n);
        emptyWhole_.assign(n, false);
        AddRow(world);
    }

    // Fixed at construction, hence read without the mutex.
    uint64_t Every() const { return every_; }

    // After a tick: a row when the world's age is a multiple of `every`.
    void AfterTick(const World& world)
    {
        // Goes by the world's age and not by the ticks since the start. With every = 10 and a
        // start at age 5 the rows are at 5, 10, 20 and so on. Zero would divide by zero here,
        // which the range check in Record rules out.
        if (world.age % every_ == 0) {
            AddRow(world);
        }
    }

    // The end of the record: a last row for the world as it is now, unless
    // the last row already shows it (as the lab tool ends with its last tick).
    void Finish(const World& world)
    {
        // The exchange lets only the first stop through, so a stop() inside a with block followed
        // by the block's end adds one row at most. Stopped at age 23 with its last row at 20, the
        // record gains a row for 23; stopped at 20 it gains none. The caller holds the world's
        // lock.
        if (!stopped_.exchange(true) && world.age != lastAge_) {
            AddRow(world);
        }
    }

private:
    // Called with the world's lock held, which keeps the world still and the writers apart. The
    // mutex taken here is for Rows and Columns, which read without the world's lock. Step comes
    // here without the interpreter's lock, so nothing in this function may touch a Python object.
    void AddRow(const World& world)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastAge_ = world.age;
        table_.Row(world.age, world, cells_);
        const std::vector<StatsTable::Column>& columns = table_.Columns();
        for (size_t c = 0; c < columns.size(); ++c) {
            const StatsTable::Cell& cell = cells_[c];
            if (columns[c].whole) {
                // Each whole figure is stored twice, as an integer and as a double, because a
                // missing one may turn up at any later row. The missing cell is 0 in one list and
                // NAN in the other, and both lists stay as long as the row count.
                wholes_[c].push_back(cell.empty ? 0 : static_cast<int64_t>(cell.whole));
                // Once set it stays set: one missing figure turns the whole column to float64 for
                // the rest of the record, earlier rows included.
                emptyWhole_[c] = emptyWhole_[c] || cell.empty;
                reals_[c].push_back(cell.empty ? NAN : static_cast<double>(cell.whole));
            } else {
                reals_[c].push_back(cell.empty ? NAN : cell.real);
            }
        }
        ++rows_;
    }

public:
    // Takes the record's own mutex and not the world's, so the length can be asked between two
    // ticks of a running step without waiting for the slice to end.
    size_t Rows()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return rows_;
    }

    // The columns, in the table's order, as numpy arrays: int64 for counts,
    // float64 for reals (and for a count that is missing somewhere).
    py::dict Columns()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        py::dict out;
        const std::vector<StatsTable::Column>& columns = table_.Columns();
        for (size_t c = 0; c < columns.size(); ++c) {
            // The integer list is used only while no cell was missing. Otherwise its zeros would
            // pass for real counts, so the double list with its NANs is copied instead.
            if (columns[c].whole && !emptyWhole_[c]) {
                py::array_t<int64_t> a(static_cast<py::ssize_t>(rows_));
                if (rows_ != 0) {
                    // A copy, so the arrays handed out stay as they are while the record grows and
                    // its vectors move.
                    std::memcpy(a.mutable_data(), wholes_[c].data(), rows_ * sizeof(int64_t));
                }
                out[py::str(columns[c].name)] = a;
            } else {
                py::array_t<double> a(static_cast<py::ssize_t>(rows_));
                if (rows_ != 0) {
                    std::memcpy(a.mutable_data(), reals_[c].data(), rows_ * sizeof(double));
                }
                out[py::str(columns[c].name)] = a;
            }
        }
        return out;
    }

    py::object Frame()
    {
        // Columns takes and gives back the mutex itself. The mutex is not recursive, so this
        // method must not hold it around the call.
        py::dict columns = Columns();
        py::list names;
        for (const StatsTable::Column& column : table_.Columns()) {
            names.append(column.name);
        }
        // pandas is imported only when a frame is asked for, so the rest of the module works
        // without it. The names are passed as well to fix the order of the columns.
        return py::module_::import("pandas").attr("DataFrame")(columns, py::arg("columns") = names);
    }

    bool Stopped() const { return stopped_; }

private:
    // Guards the rows and columns below. It is taken after the world's lock when both are needed,
    // as in AddRow under Step.
    std::mutex mutex_;
    StatsTable table_;
    uint64_t every_;
    std::vector<StatsTable::Cell> cells_;
    std::vector<std::vector<int64_t>> wholes_;
    std::vector<std::vector<double>> reals_;
    std::vector<bool> emptyWhole_;
    size_t rows_ = 0;
    uint64_t lastAge_ = 0;
    std::atomic<bool> stopped_{false};  // set by a Python thread, read by a stepping one
};

// --- Worlds ------------------------------------------------------------------

// A world of the module: the simulation's world, which owns its settings,
// its random source and its id counters, so that any number of them step at
// once on any threads.
class PyWorld {
public:
    // Set by MakeWorld or LoadPyWorld before the object reaches Python, and not replaced by the
    // methods here. They go through it without a null test.
    std::unique_ptr<World> world;
    // What the statistics panel of a frame shows, for a world made with
    // panel=True: fed after every tick as the lab tool feeds it with
    // --overlay, the ticks counted from this object's start. Other worlds
    // spare the cost.
    bool panel = false;
    // Fed in Step, encoded in Save and copied in Render, each time under the mutex below.
    StatsHistory history;
    uint64_t ticksRun = 0;
    // Guards the world, the history and the list of recordings. It must not be waited for while
    // holding the interpreter's lock: the owner may itself be waiting for that lock, and neither
    // would go on. LockWorld, Step, Save and Render release the interpreter's lock first.
    std::mutex mutex;  // one caller at a time
    // Weak, so the Python Recording alone keeps a record alive. One that is dropped without stop()
    // gets no last row, and Step removes its entry at the start of a slice.
    std::vector<std::weak_ptr<Recording>> recordings;
};

// The settings: the base (defaults or a loaded world's), then a settings
// record in place of it, then the keyword arguments.
void ApplySettings(Settings& record, const py::object& maxPlants, const py::object& maxBugs,
                   const py::object& mutationRate, const py::object& timeRate, const py::object& file)
{
    // The file comes first because it replaces the record as a whole, while each keyword argument
    // below sets one field. Read later, it would wipe them out.
    if (!file.is_none()) {
        const std::string path = ToPath(file, "settings");
        std::string error;
        if (!ReadSettingsRecord(path, record, error)) {
            throw SettingsFileFailure(error);
        }
    }
    if (!maxPlants.is_none()) {
        record.maxPlants = ToInt32(maxPlants, "max_plants");
    }
    if (!maxBugs.is_none()) {
        record.maxBugs = ToInt32(maxBugs, "max_bugs");
    }
    if (!mutationRate.is_none()) {
        record.mutationRate = ToFinite(mutationRate, "mutation_rate");
    }
    if (!timeRate.is_none()) {
        record.timeRate = ToFinite(timeRate, "time_rate");
    }
}

std::unique_ptr<PyWorld> MakeWorld(const py::object& seed, const py::object& maxPlants,
                                   const py::object& maxBugs, const py::object& mutationRate,
                                   const py::object& timeRate, const py::object& file, bool panel,
                                   const py::object& refill)
{
    auto w = std::make_unique<PyWorld>();
    w->panel = panel;
    // The arguments are converted while the interpreter's lock is still held, since the
    // conversions call into Python. A bad one throws before any world is built.
    const uint32_t s = ToSeed(seed);
    Settings record(Settings::DefaultsOnly{});
    ApplySettings(record, maxPlants, maxBugs, mutationRate, timeRate, file);
    {
        py::gil_scoped_release release;
        // The building touches no Python object, so other threads run meanwhile. No other thread
        // can see this world yet, so its mutex is not needed.
        w->world = std::make_unique<World>(record, s);
    }
    if (!refill.is_none()) {
        w->world->refill = ToBool(refill, "refill");
    }
    // A fresh history has to start at the world's own age, as Step feeds it with world.age.
    w->history.age = w->world->age;
    return w;
}

std::unique_ptr<PyWorld> LoadPyWorld(const py::object& path, const py::object& maxPlants,
                                     const py::object& maxBugs, const py::object& mutationRate,
                                     const py::object& timeRate, const py::object& file, bool panel,
                                     const py::object& refill)
{
    const std::string name = ToPath(path, "path");
    auto w = std::make_unique<PyWorld>();
    w->panel = panel;
    LoadedWorld loaded;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        // Only plain C++ values are used in this block. The failure is kept in `ok` and `error`
        // and thrown after the interpreter's lock is back.
        ok = LoadWorld(name, loaded, error);
    }
    if (!ok) {
        throw WorldFileFailure(error);
    }
    // As the lab tool: the defaults with what the file stored, then a
    // settings record in place of them, then the keyword arguments.
    Settings record(Settings::DefaultsOnly{});
    // The order sets the precedence: the defaults, then what the world file stored, then a
    // settings file, then the keyword arguments. A file that stored one maximum and is loaded with
    // max_bugs=100 therefore runs with 100.
    loaded.settings.ApplyTo(record);
    ApplySettings(record, maxPlants, maxBugs, mutationRate, timeRate, file);
    // The panel goes on from the history the file kept, as the lab tool's.
    const bool historyTakenUp = panel && !loaded.panelHistory.empty() && w->history.Decode(loaded.panelHistory);
    // Last, when the settings are complete, because this takes the world out of `loaded` under
    // them.
    w->world = loaded.TakeUp(record);
    // Reached without panel=True, with no stored history or with one that Decode refused. The
    // history is made anew, so that nothing of a refused one remains, and starts at the loaded
    // world's age.
    if (!historyTakenUp) {
        w->history = StatsHistory();
        w->history.age = w->world->age;
    }
    // Left out, the argument leaves the loaded world's refill as it is.
    if (!refill.is_none()) {
        w->world->refill = ToBool(refill, "refill");
    }
    return w;
}

// Waits for the world's lock with the interpreter's lock released, so that a
// thread stepping the world can take the interpreter's lock meanwhile.
std::unique_lock<std::mutex> LockWorld(PyWorld& w)
{
    // Must be entered with the interpreter's lock held. The returned lock is made before `release`
    // is destroyed, so the world's mutex is got first and the interpreter's lock second; the
    // caller then holds both.
    py::gil_scoped_release release;
    return std::unique_lock<std::mutex>(w.mutex);
}

// What `read` answers of the world, under the world's lock.
template <typename Reader>
auto Read(PyWorld& w, Reader read)
{
    // The lock lasts until the answer has been made. The plain auto return type makes the answer a
    // copy, so no reference into the world outlives the lock.
    std::unique_lock<std::mutex> lock = LockWorld(w);
    return read(*w.world);
}

void Step(PyWorld& w, const py::object& ticksValue)
{
    const uint64_t ticks = ToTicks(ticksValue);
    using Clock = std::chrono::steady_clock;
    // Bounds how long Ctrl-C and other callers of this world wait: both locks are given up after
    // each slice.
    constexpr auto kSlice = std::chrono::milliseconds(100);
    uint64_t done = 0;
    while (done < ticks) {
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(w.mutex);
            // Collected anew for each slice, so records begun or stopped between slices are
            // noticed. Record and StopRecording wait for the world's mutex, so the list cannot
            // change within a slice. The shared pointers keep each record alive through it; one
            // may be freed here without the interpreter's lock, so Recording must hold no Python
            // object.
            std::vector<std::shared_ptr<Recording>> live;
            for (auto it = w.recordings.begin(); it != w.recordings.end();) {
                std::shared_ptr<Recording> r = it->lock();
                if (r == nullptr || r->Stopped()) {
                    // erase returns the next entry, so the loop advances by itself only in the
                    // other branch.
                    it = w.recordings.erase(it);
                } else {
                    live.push_back(std::move(r));
                    ++it;
                }
            }
            World& world = *w.world;
            const Clock::time_point end = Clock::now() + kSlice;
            // Runs for about a slice, so that Ctrl-C is seen between slices.
            while (done < ticks) {
                world.Step();
                ++w.ticksRun;
                if (w.panel) {
                    RecordLabTick(w.history, world, world.age);
                }
                for (const std::shared_ptr<Recording>& r : live) {
                    r->AfterTick(world);
                }
                ++done;
                // The clock is read once in 64 ticks to keep its cost down. A slice ends early
                // only where `done` is a multiple of 64, so the next one starts on such a multiple
                // and runs at least 64 ticks, or what is left. For step(100) the clock is read
                // after tick 64 only.
                if ((done & 63u) == 0 && Clock::now() >= end) {
                    break;
                }
            }
        }
        // Needs the interpreter's lock, so it stands outside the block that released it. A signal
        // handler that raises, as Ctrl-C does, leaves its error pending, and the throw carries it
        // to the caller.
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    }
}

// A record of the world's statistics, and the world it records (kept alive
// by it, so that its end can add the last row).
struct RecordingHandle {
    std::shared_ptr<Recording> recording;
    // A Python reference, so a handle must be copied and destroyed with the interpreter's lock
    // held. That is why Step works with the Recording and not with this handle.
    py::object world;
};

// Takes the Python object and not a PyWorld&, because the handle needs a reference that keeps it
// alive.
RecordingHandle Record(py::object self, const py::object& every, bool spread)
{
    PyWorld& w = self.cast<PyWorld&>();
    const auto n = static_cast<uint64_t>(
        ToRange(every, "every", 1, static_cast<int64_t>(kMaxTicks), "from 1 to 10^18"));
    std::unique_lock<std::mutex> lock = LockWorld(w);
    // Made and listed under one hold of the lock, so no tick can fall between the first row and
    // the first call of AfterTick.
    auto r = std::make_shared<Recording>(n, spread, *w.world);
    w.recordings.push_back(r);
    return RecordingHandle{r, self};
}

void StopRecording(RecordingHandle& handle)
{
    PyWorld& w = handle.world.cast<PyWorld&>();
    // Waits for a running slice to end, so the last row shows the world between two ticks and no
    // step is using the record as it stops.
    std::unique_lock<std::mutex> lock = LockWorld(w);
    handle.recording->Finish(*w.world);
}

std::string Dump(PyWorld& w)
{
    std::unique_lock<std::mutex> lock = LockWorld(w);
    return DumpWorld(*w.world);
}

void Save(PyWorld& w, const py::object& path)
{
    const std::string name = ToPath(path, "path");
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        // Declared after `release`, hence destroyed before it: the world is unlocked before this
        // thread waits for the interpreter's lock again. The path was converted above because that
        // needs Python.
        std::lock_guard<std::mutex> lock(w.mutex);
        // With the panel's history when the world keeps one, as the lab tool
        // saves it.
        ok = w.panel ? SaveWorld(*w.world, name, error, {}, w.history.Encode()) : SaveWorld(*w.world, name, error);
    }
    if (!ok) {
        throw WorldFileFailure(error);
    }
}

template <typename T>
py::array_t<T> Column(size_t n)
{
    // numpy leaves the memory unset, so the caller has to write all n entries.
    return py::array_t<T>(static_cast<py::ssize_t>(n));
}

py::object Columns(py::dict columns)
{
    // Imported at the call and not when the module loads, since quorvel is the package that loads
    // this module. Python keeps imported modules, so later calls only look it up.
    return py::module_::import("quorvel._columns").attr("Columns")(columns);
}

py::object Bugs(PyWorld& w)
{
    // Held over the whole walk, since a step may add or remove bugs. The arrays are made with the
    // interpreter's lock held too, which LockWorld has taken back.
    std::unique_lock<std::mutex> lock = LockWorld(w);
    const World& world = *w.world;
    const auto n = static_cast<size_t>(world.BugCount());
    auto id = Column<int32_t>(n);
    auto x = Column<double>(n);
    auto y = Column<double>(n);
    auto energy = Column<double>(n);
    auto shown = Column<double>(n);
    auto heading = Column<double>(n);
    auto age = Column<int32_t>(n);
    auto frame = Column<int32_t>(n);
    auto state = Column<int32_t>(n);
    auto restKind = Column<int32_t>(n);
    auto targetPlant = Column<int32_t>(n);
    auto targetBug = Column<int32_t>(n);
    auto restStartAge = Column<int32_t>(n);
    auto restStartPopulation = Column<int32_t>(n);
    // One row per bug, row after row in memory: with 31 genes the row of bug 2 starts at element
    // 62. The loop's copy relies on this layout.
    py::array_t<double> genes({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(Genome::kGeneCount)});
    double* g = genes.mutable_data();
    size_t i = 0;
    // The test on i keeps the writes inside the arrays. The list must hold exactly as many bugs as
    // BugCount said, or the remaining entries would stay unset.
    for (const Bug* b = world.BugHead(); b != nullptr && i < n; b = b->next, ++i) {
        id.mutable_data()[i] = b->id;
        x.mutable_data()[i] = b->x;
        y.mutable_data()[i] = b->y;
        energy.mutable_data()[i] = b->energy;
        shown.mutable_data()[i] = b->shownEnergy;
        heading.mutable_data()[i] = b->heading;
        age.mutable_data()[i] = b->age;
        frame.mutable_data()[i] = b->animFrame;
        // The enum's number goes out to Python as it is, and the help text of bugs() lists the
        // numbers. Reordering the enum changes what users read.
        state.mutable_data()[i] = static_cast<int32_t>(b->state);
        restKind.mutable_data()[i] = static_cast<int32_t>(b->restKind);
        targetPlant.mutable_data()[i] = b->targetPlantId;
        targetBug.mutable_data()[i] = b->targetBugId;
        restStartAge.mutable_data()[i] = b->restStartAge;
        restStartPopulation.mutable_data()[i] = b->restKind == RestKind::PopulationRest ? b->restStartPopulation : -1;
        double row[Genome::kGeneCount];
        b->genome.ToArray(row);
        std::memcpy(g + i * Genome::kGeneCount, row, sizeof row);
    }
    // The arrays are copies by now, so the world can step on while the dict is built and Python
    // code runs.
    lock.unlock();
    py::dict out;
    out["id"] = id;
    out["x"] = x;
    out["y"] = y;
    out["energy"] = energy;
    out["shown_energy"] = shown;
    out["heading"] = heading;
    out["age"] = age;
    out["anim_frame"] = frame;
    out["state"] = state;
    out["rest_kind"] = restKind;
    out["target_plant_id"] = targetPlant;
    out["target_bug_id"] = targetBug;
    out["rest_start_age"] = restStartAge;
    out["rest_start_population"] = restStartPopulation;
    out["genes"] = genes;
    return Columns(out);
}

py::object Plants(PyWorld& w)
{
    std::unique_lock<std::mutex> lock = LockWorld(w);
    const World& world = *w.world;
    // The same pattern as in Bugs: the count sizes the arrays, the walk fills them, and the two
    // must agree.
    const auto n = static_cast<size_t>(world.PlantCount());
    auto id = Column<int32_t>(n);
    auto x = Column<double>(n);
    auto y = Column<double>(n);
    auto energy = Column<double>(n);
    auto shown = Column<double>(n);
    auto seedClock = Column<int32_t>(n);
    auto colour = Column<double>(n);
    auto sprite = Column<int32_t>(n);
    auto tint = Column<int32_t>(n);
    size_t i = 0;
    for (const Plant* p = world.PlantHead(); p != nullptr && i < n; p = p->next, ++i) {
        id.mutable_data()[i] = p->id;
        x.mutable_data()[i] = p->x;
        y.mutable_data()[i] = p->y;
        energy.mutable_data()[i] = p->energy;
        shown.mutable_data()[i] = p->shownEnergy;
        seedClock.mutable_data()[i] = p->seedClock;
        colour.mutable_data()[i] = p->colour;
        sprite.mutable_data()[i] = p->spriteIndex;
        tint.mutable_data()[i] = p->tint;
    }
    lock.unlock();
    py::dict out;
    out["id"] = id;
    out["x"] = x;
    out["y"] = y;
    out["energy"] = energy;
    out["shown_energy"] = shown;
    out["seed_clock"] = seedClock;
    out["colour"] = colour;
    out["sprite_index"] = sprite;
    out["tint"] = tint;
    return Columns(out);
}

py::array_t<uint8_t> Render(PyWorld& w, const py::object& width, const py::object& height,
                            const py::object& theme, bool filter, bool overlay, const py::object& frames)
{
    const std::string sides = "from 1 to " + std::to_string(bitmap::kMaxSide);
    LabRenderOptions options;
    options.width = static_cast<int>(ToRange(width, "width", 1, bitmap::kMaxSide, sides.c_str()));
    options.height = static_cast<int>(ToRange(height, "height", 1, bitmap::kMaxSide, sides.c_str()));
    options.frames = static_cast<int>(ToRange(frames, "frames", 1, kMaxFrames, "from 1 to 1000000"));
    options.filter = filter;
    options.overlay = overlay;
    // Without panel=True Step does not feed the history, so there would be nothing true to draw.
    if (overlay && !w.panel) {
        throw BadValue("overlay needs a world made with panel=True: the panel shows what the world "
                       "did since it was made");
    }
    if (theme.is_none()) {
        // Read before the interpreter's lock is released below, since that lock guards the folder.
        if (ThemeFolder().empty()) {
            throw RenderFailure("no theme given, and this module knows no folder of shipped themes");
        }
        options.themePath = ThemeFolder() + "/Traditional Theme 1.QVL";
    } else {
        options.themePath = ToPath(theme, "theme");
    }
    options.programPath = "quorvel";
    std::vector<uint8_t> rgb;
    std::string error;
    // The renderer writes its pixels and its message into these two locals, which therefore have
    // to live until the call is over.
    options.rgbOut = &rgb;
    options.errorOut = &error;
    int status = 0;
    {
        py::gil_scoped_release release;
        // Frames of other worlds wait their turn inside RenderLabFrame.
        std::lock_guard<std::mutex> lock(w.mutex);
        if (overlay) {
            // Copied under the world's mutex, so the panel and the world drawn belong to the same
            // tick.
            options.history = w.history;
        }
        status = RenderLabFrame(options, *w.world);
    }
    if (status != 0) {
        throw RenderFailure(error.empty() ? std::string("the frame could not be drawn") : error);
    }
    py::array_t<uint8_t> out({static_cast<py::ssize_t>(options.height), static_cast<py::ssize_t>(options.width),
                              py::ssize_t{3}});
    // The array holds height x width x 3 bytes, 921600 for 640 x 480, and the renderer must have
    // filled `rgb` with exactly that many.
    std::memcpy(out.mutable_data(), rgb.data(), rgb.size());
    return out;
}

py::dict Totals(PyWorld& w)
{
    std::unique_lock<std::mutex> lock = LockWorld(w);
    // A copy of the whole record under the lock, so the figures belong to one moment, and the dict
    // is built with the world free again.
    const WorldStats s = w.world->stats;
    lock.unlock();
    py::dict out;
    out["births"] = s.births;
    out["deaths_exhaustion"] = s.deathsExhaustion;
    out["deaths_age"] = s.deathsAge;
    out["plants_eaten"] = s.plantsEaten;
    out["bugs_refilled"] = s.bugsRefilled;
    out["plants_refilled"] = s.plantsRefilled;
    return out;
}

const char* const kWorldDoc = R"(A world of the simulation, with settings of its own.

World(seed, *, max_plants=None, max_bugs=None, mutation_rate=None,
      time_rate=None, settings=None, panel=False, refill=None)

Seeds a fresh world as ``quorvel-sim --seed SEED`` does: 10 random bugs, then
20 random plants. The settings are the built-in defaults, or the raw 808-byte
settings record in the file ``settings`` names; each keyword argument that is
not None overrides its field. The same arguments give the same world, byte for
byte, whatever else runs in the process. With panel=True the world keeps what
the statistics panel shows, as ``quorvel-sim --overlay`` does, so that
render(overlay=True) can draw it (a small cost per tick). refill=False keeps
the world from topping up a population that has run out (``--no-refill``).

Many worlds may live side by side and step at once on threads: each owns its
settings, random source and id counters. Each is used by one thread at a time
(calls from other threads wait), and ``step`` lets other Python threads run.

Raises ValueError for a bad value and SettingsFileError for a settings file
that cannot be read, with the lab tool's messages.)";

}  // namespace

PYBIND11_MODULE(_quorvel, m)
{
    m.doc() = "The native part of quorvel: worlds, their columns, frames and statistics.";

    py::object base = py::module_::import("builtins").attr("Exception");
    // Static because the translator below captures nothing and can reach the exception types only
    // as statics. This one comes first, being the base of the three after it.
    static py::exception<std::runtime_error> error(m, "QuorvelError", base.ptr());
    static py::exception<WorldFileFailure> worldFileError(m, "WorldFileError", error.ptr());
    static py::exception<SettingsFileFailure> settingsFileError(m, "SettingsFileError", error.ptr());
    static py::exception<RenderFailure> renderError(m, "RenderError", error.ptr());
    error.attr("__doc__") = "Base of the errors of quorvel.";
    // Shown as what they are to their users: quorvel.World, quorvel.WorldFileError, ...
    for (py::handle type : {error.ptr(), worldFileError.ptr(), settingsFileError.ptr(), renderError.ptr()}) {
        type.attr("__module__") = "quorvel";
    }
    worldFileError.attr("__doc__") = "A world file that cannot be read (missing, damaged) or written.";
    settingsFileError.attr("__doc__") = "A settings record that cannot be read.";
    renderError.attr("__doc__") = "A frame that cannot be drawn (a theme that cannot be loaded, ...).";
    // pybind11 calls this for a C++ exception that leaves a bound function. A type not caught here
    // passes out of the lambda and on to the other translators, among them pybind11's own for the
    // standard exceptions.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const WorldFileFailure& e) {
            PyErr_SetString(worldFileError.ptr(), e.what());
        } catch (const SettingsFileFailure& e) {
            PyErr_SetString(settingsFileError.ptr(), e.what());
        } catch (const RenderFailure& e) {
            PyErr_SetString(renderError.ptr(), e.what());
        } catch (const BadValue& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    py::list geneNames;
    for (const char* name : Genome::kGeneNames) {
        geneNames.append(name);
    }
    m.attr("GENE_NAMES") = py::tuple(geneNames);
    py::list statsColumns;
    // Made without the spread, so the names are those of a plain record. Recordings with
    // spread=True have further columns that are not in this tuple.
    const StatsTable table;
    for (const StatsTable::Column& column : table.Columns()) {
        statsColumns.append(column.name);
    }
    m.attr("STATS_COLUMNS") = py::tuple(statsColumns);
    m.def("_set_theme_folder", [](const std::string& folder) { ThemeFolder() = folder; });

    // No constructor is bound, so Python gets a Recording only from World.record. The class is
    // registered before World so that the signature of record can name it. __exit__ answers None,
    // so an exception raised in the with block goes on after the last row is added.
    py::class_<RecordingHandle>(m, "Recording", R"(The statistics of a world, one row every `every` ticks of its age.

Made by World.record(every, spread=False): a first row for the world as it
starts, then one after every tick at which the world's age is a multiple of
`every`, while the world steps, until stop() (or the end of a with block)
adds a last row for the world as it is then, unless the last row shows it.
The columns are those of ``quorvel-sim --stats`` (quorvel.STATS_COLUMNS, with
spread=True also each gene's standard deviation): the tick (the world's age),
the populations, what happened since the previous row (births, deaths by
cause, plants eaten, refills) and the population means. The same run gives
the rows of ``quorvel-sim --stats --every N``.)")
        .def_property_readonly("every", [](RecordingHandle& h) { return h.recording->Every(); },
                               "Ticks between two rows.")
        .def("__len__", [](RecordingHandle& h) { return h.recording->Rows(); }, "The number of rows so far.")
        .def("columns", [](RecordingHandle& h) { return h.recording->Columns(); },
             "The rows so far as a dict of numpy arrays, one per column, in the table's order.")
        .def("frame", [](RecordingHandle& h) { return h.recording->Frame(); },
             "The rows so far as a pandas DataFrame.")
        .def("stop", &StopRecording, "Stops collecting, with a last row for the world as it is now.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](RecordingHandle& h, const py::args&) { StopRecording(h); });

    // The numbers, paths and refill arrive as plain Python objects, so that the conversions above
    // choose what is accepted and how a refusal is worded. None stands for an argument not given.
    py::class_<PyWorld>(m, "World", kWorldDoc)
        .def(py::init(&MakeWorld), py::arg("seed"), py::kw_only(), py::arg("max_plants") = py::none(),
             py::arg("max_bugs") = py::none(), py::arg("mutation_rate") = py::none(),
             py::arg("time_rate") = py::none(), py::arg("settings") = py::none(), py::arg("panel") = false,
             py::arg("refill") = py::none())
        .def_static("load", &LoadPyWorld, py::arg("path"), py::kw_only(),
                    py::arg("max_plants") = py::none(), py::arg("max_bugs") = py::none(),
                    py::arg("mutation_rate") = py::none(), py::arg("time_rate") = py::none(),
                    py::arg("settings") = py::none(), py::arg("panel") = false, py::arg("refill") = py::none(),
                    R"(Goes on from a world file (``quorvel-sim --save-world`` or World.save).

The world steps on exactly as the saved one would have. Its settings are those
stored in the file; a settings record and the keyword arguments override them
as they do for a fresh World. Raises WorldFileError, naming the file and what
is wrong, for a file that is missing, truncated or damaged.)")
        .def("save", &Save, py::arg("path"),
             R"(Writes the world to a world file, which ``quorvel-sim --load-world`` and
World.load read. The file is replaced in one step: it holds the old or the
whole new world, never a part. Raises WorldFileError when it cannot be written.)")
        .def("step", &Step, py::arg("ticks") = 1,
             R"(Runs `ticks` ticks (0 to 10**18) of the simulation.

Other Python threads run meanwhile. Ctrl-C stops it between two ticks (the
ticks done stay done: see `age`).)")
        .def("dump", &Dump, "The text of ``quorvel-sim --dump``, byte for byte.")
        .def("bugs", &Bugs,
             R"(The bugs as columns of numpy arrays, in list order: id, x, y, energy,
shown_energy, heading, age, anim_frame, state (0 Decide, 1 SeekPlant,
2 SeekMate, 3 Rest), rest_kind, target_plant_id, target_bug_id,
rest_start_age, rest_start_population (-1 outside a population rest) and
genes, an N x 31 float64 array whose columns are quorvel.GENE_NAMES.)")
        .def("plants", &Plants,
             R"(The plants as columns of numpy arrays, in list order: id, x, y, energy,
shown_energy, seed_clock, colour, sprite_index and tint.)")
        .def("render", &Render, py::arg("width"), py::arg("height"), py::kw_only(),
             py::arg("theme") = py::none(), py::arg("filter") = false, py::arg("overlay") = false,
             py::arg("frames") = 1,
             R"(The world drawn as a height x width x 3 uint8 RGB array (top row first):
exactly the pixels of ``quorvel-sim --render`` with the same options. `theme`
is a theme file (default: the shipped "Traditional Theme 1.QVL"); `filter`
draws with the filtered method; `overlay` draws the statistics panel, fed by
every tick this object has run (a world made with panel=True). Raises
RenderError when the theme cannot be loaded.)")
        .def("record", &Record, py::arg("every") = 1, py::kw_only(), py::arg("spread") = false,
             R"(Starts collecting the statistics: a row after every tick at which the
world's age is a multiple of `every`. Returns the Recording; its frame() is a
pandas DataFrame. Usable as a context manager that stops it at the end.)")
        .def_property_readonly("age", [](PyWorld& w) { return Read(w, [](const World& world) { return world.age; }); },
                               "Ticks the world has run in all, those before it was saved included.")
        .def_property_readonly("bug_count", [](PyWorld& w) { return Read(w, [](const World& world) { return world.BugCount(); }); },
                               "The number of bugs.")
        .def_property_readonly("plant_count",
                               [](PyWorld& w) { return Read(w, [](const World& world) { return world.PlantCount(); }); },
                               "The number of plants.")
        .def_property_readonly("max_plants", [](PyWorld& w) { return Read(w, [](const World& world) { return world.settings.maxPlants; }); },
                               "The maximum number of plants of the settings.")
        .def_property_readonly("max_bugs", [](PyWorld& w) { return Read(w, [](const World& world) { return world.settings.maxBugs; }); },
                               "The maximum number of bugs of the settings.")
        .def_property_readonly("mutation_rate", [](PyWorld& w) { return Read(w, [](const World& world) { return world.settings.mutationRate; }); },
                               "The mutation rate of the settings.")
        .def_property_readonly("time_rate", [](PyWorld& w) { return Read(w, [](const World& world) { return world.settings.timeRate; }); },
                               "The time rate of the settings (kept in world files).")
        .def_property_readonly("refill", [](PyWorld& w) { return Read(w, [](const World& world) { return world.refill; }); },
                               "Whether the world tops up a population that has run out.")
        .def_property_readonly("totals", &Totals,
                               "What happened since the world was made: births, deaths by cause, "
                               "plants eaten.")
        .def("__repr__", [](PyWorld& w) {
            // One lock for all three figures. Asking through Read three times could let a tick in
            // between and mix two states.
            std::unique_lock<std::mutex> lock = LockWorld(w);
            return "<quorvel.World age " + std::to_string(w.world->age) + ", " +
                   std::to_string(w.world->BugCount()) + " bugs, " + std::to_string(w.world->PlantCount()) +
                   " plants>";
        });
    // As with the exceptions above: set once the classes exist, so that they show as quorvel.World
    // and quorvel.Recording.
    m.attr("World").attr("__module__") = "quorvel";
    m.attr("Recording").attr("__module__") = "quorvel";
}
