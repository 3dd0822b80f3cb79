"""A World against the lab tool on the same run: dumps, world files, frames
and statistics byte for byte; worlds side by side; errors."""

import os
import threading

import numpy
import pandas
import pytest

import quorvel
from conftest import BUILD, lab, lab_message, read_bmp, read_stats

# (World keyword arguments, the lab tool's options, ticks)
RUNS = [
    ({}, [], 20000),
    ({"max_bugs": 60, "mutation_rate": 0.3}, ["--max-bugs", 60, "--mutation-rate", 0.3], 1500),
    ({"max_plants": 300, "max_bugs": 40}, ["--max-plants", 300, "--max-bugs", 40], 800),
    ({"max_bugs": 0, "max_plants": -5}, ["--max-bugs", 0, "--max-plants", -5], 300),
]


@pytest.mark.parametrize("seed", [0, 7, 4000000000])
@pytest.mark.parametrize("kwargs,options,ticks", RUNS)
def test_dump_is_the_lab_tools(seed, kwargs, options, ticks):
    world = quorvel.World(seed, **kwargs)
    world.step(ticks // 3)
    world.step(ticks - ticks // 3)
    assert world.age == ticks
    assert world.dump() == lab("--seed", seed, "--ticks", ticks, "--dump", *options).stdout


def test_settings_record_and_overrides(workdir):
    record = bytearray(808)
    record[0:4] = (200).to_bytes(4, "little", signed=True)    # maxPlants
    record[4:8] = (30).to_bytes(4, "little", signed=True)     # maxBugs
    record[8:16] = numpy.float64(0.25).tobytes()               # mutationRate
    path = workdir / "record.cfg"
    path.write_bytes(bytes(record))
    world = quorvel.World(5, settings=path, max_bugs=45)
    assert (world.max_plants, world.max_bugs, world.mutation_rate) == (200, 45, 0.25)
    world.step(700)
    assert world.dump() == lab("--seed", 5, "--ticks", 700, "--settings", path, "--max-bugs", 45,
                               "--dump").stdout


def test_world_files_either_way(workdir):
    # Saved by the module, taken up by the lab tool, and the other way round:
    # every split gives the run in one go.
    whole = lab("--seed", 9, "--ticks", 900, "--max-bugs", 70, "--dump").stdout
    world = quorvel.World(9, max_bugs=70)
    world.step(400)
    world.save(workdir / "a.qvw")
    assert lab("--load-world", workdir / "a.qvw", "--ticks", 500, "--dump").stdout == whole
    world.step(500)
    assert world.dump() == whole

    lab("--seed", 9, "--ticks", 250, "--max-bugs", 70, "--save-world", workdir / "b.qvw")
    loaded = quorvel.World.load(str(workdir / "b.qvw"))
    assert (loaded.age, loaded.max_bugs) == (250, 70)
    loaded.step(650)
    assert loaded.dump() == whole

    # The options override what the file stored, as the lab tool's do.
    override = quorvel.World.load(workdir / "b.qvw", max_plants=5)
    override.step(300)
    assert override.dump() == lab("--load-world", workdir / "b.qvw", "--max-plants", 5, "--ticks", 300,
                                  "--dump").stdout


def test_worlds_side_by_side_and_on_threads():
    runs = [(seed, {"max_bugs": 50 + 10 * seed}) for seed in range(6)]

    def alone(seed, kwargs):
        world = quorvel.World(seed, **kwargs)
        world.step(600)
        return world.dump()

    expected = [alone(seed, kwargs) for seed, kwargs in runs]

    # Interleaved tick by tick in one thread.
    worlds = [quorvel.World(seed, **kwargs) for seed, kwargs in runs]
    for _ in range(600):
        for world in worlds:
            world.step()
    assert [w.dump() for w in worlds] == expected

    # Each on a thread of its own, all at once.
    results = [None] * len(runs)

    def work(i):
        results[i] = alone(*runs[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(runs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_step_lets_other_threads_run():
    world = quorvel.World(7)
    started = threading.Event()
    done = threading.Event()
    spins = 0

    def work():
        started.set()
        world.step(100000)  # a few tenths of a second
        done.set()

    thread = threading.Thread(target=work)
    thread.start()
    started.wait()
    while not done.is_set():
        spins += 1
    thread.join()
    # With the interpreter's lock held through the step this thread would not
    # have run at all until the step's end.
    assert spins > 1000


def parse_dump(text):
    bugs, plants = [], []
    for line in text.splitlines()[1:]:
        fields = line.split()
        (bugs if fields[0] == "bug" else plants).append(fields[1:])
    return bugs, plants


def test_columns_are_the_dump():
    world = quorvel.World(11, max_bugs=80)
    world.step(900)
    bugs, plants = parse_dump(world.dump())
    b = world.bugs()
    assert b.rows == world.bug_count == len(bugs) > 0
    assert b.genes.shape == (len(bugs), 31) and b.genes.dtype == numpy.float64
    names = ["id", "x", "y", "energy", "shown_energy", "heading", "age", "anim_frame", "state", "rest_kind",
             "target_plant_id", "target_bug_id", "rest_start_age"]
    for i, fields in enumerate(bugs):
        for name, text in zip(names, fields):
            assert b[name][i] == (float(text) if "." in text or "e" in text else int(text)), name
        assert list(b.genes[i]) == [float(t) for t in fields[len(names):]]
    p = world.plants()
    for i, fields in enumerate(plants):
        expected = [int(fields[0]), *map(float, fields[1:5]), int(fields[5]), float(fields[6])]
        assert [p.id[i], p.x[i], p.y[i], p.energy[i], p.shown_energy[i], p.seed_clock[i], p.colour[i]] == expected
    frame = b.frame()
    assert list(frame.columns[-31:]) == list(quorvel.GENE_NAMES)
    assert len(quorvel.GENE_NAMES) == 31
    # The same names as the statistics' columns.
    means = [c for c in quorvel.STATS_COLUMNS if c.startswith("mean_") and c != "mean_energy"]
    assert means == ["mean_" + g.replace(".", "_") for g in quorvel.GENE_NAMES]


@pytest.mark.parametrize("filter,overlay,frames", [(False, False, 1), (True, False, 1), (False, True, 3)])
def test_render_is_the_lab_tools(workdir, filter, overlay, frames):
    world = quorvel.World(3, max_bugs=60, panel=overlay)
    world.step(200)
    world.step(300)
    frame = world.render(96, 64, filter=filter, overlay=overlay, frames=frames)
    assert frame.shape == (64, 96, 3) and frame.dtype == numpy.uint8
    options = (["--filter"] if filter else []) + (["--overlay"] if overlay else [])
    lab("--seed", 3, "--max-bugs", 60, "--ticks", 500, "--render", workdir / "f.bmp", "--size", "96x64",
        "--frames", frames, *options)
    assert numpy.array_equal(frame, read_bmp(workdir / "f.bmp"))
    # Another theme, named by its file.
    night = os.path.join(BUILD, "share", "quorvel", "Night Garden Theme.QVL")
    lab("--seed", 3, "--max-bugs", 60, "--ticks", 500, "--render", workdir / "n.bmp", "--size", "40x30",
        "--theme", night)
    assert numpy.array_equal(world.render(40, 30, theme=night), read_bmp(workdir / "n.bmp"))


def test_record_is_the_lab_tools_statistics(workdir):
    world = quorvel.World(4, max_bugs=90)
    every_tick = world.record()
    with world.record(every=25, spread=True) as sparse:
        world.step(990)  # off the 25s: the last row is that of tick 990
    world.step(110)
    every_tick.stop()
    lab("--seed", 4, "--max-bugs", 90, "--ticks", 1100, "--stats", workdir / "s.csv")
    lab("--seed", 4, "--max-bugs", 90, "--ticks", 990, "--stats", workdir / "sparse.csv", "--every", 25,
        "--spread")
    table = every_tick.frame()
    assert list(table.columns) == list(quorvel.STATS_COLUMNS)
    pandas.testing.assert_frame_equal(table, read_stats(workdir / "s.csv"), check_exact=True)
    rows = sparse.frame()
    assert list(rows.tick) == [0, *range(25, 990, 25), 990]
    pandas.testing.assert_frame_equal(rows, read_stats(workdir / "sparse.csv"), check_exact=True)


def test_record_of_a_loaded_world_counts_from_its_totals(workdir):
    lab("--seed", 5, "--ticks", 900, "--stats", workdir / "whole.csv")
    lab("--seed", 5, "--ticks", 300, "--save-world", workdir / "a.qvw")
    lab("--load-world", workdir / "a.qvw", "--ticks", 600, "--stats", workdir / "leg.csv")
    world = quorvel.World.load(workdir / "a.qvw")
    recording = world.record()
    world.step(600)
    table = recording.frame()
    pandas.testing.assert_frame_equal(table, read_stats(workdir / "leg.csv"), check_exact=True)
    whole = read_stats(workdir / "whole.csv")
    pandas.testing.assert_frame_equal(table[1:].reset_index(drop=True), whole[301:].reset_index(drop=True),
                                      check_exact=True)


def test_a_world_without_bugs_has_empty_means():
    world = quorvel.World(2, max_bugs=-1)
    recording = world.record()
    world.step(3)
    table = recording.frame()
    assert list(table.bugs) == [0, 0, 0, 0]
    assert table.mean_energy.isna().all() and table.births.dtype == numpy.int64


def test_refill_switch(workdir):
    # An extinction lasts without refills, as with --no-refill.
    for refill, options in [(None, []), (False, ["--no-refill"])]:
        world = quorvel.World(2, max_bugs=30, refill=refill)
        world.step(3000)
        assert world.dump() == lab("--seed", 2, "--max-bugs", 30, "--ticks", 3000, "--dump", *options).stdout
        assert world.refill == (refill is None)
    world.save(workdir / "w.qvw")
    assert quorvel.World.load(workdir / "w.qvw").refill is False
    assert quorvel.World.load(workdir / "w.qvw", refill=True).refill is True
    assert set(world.totals) >= {"births", "deaths_exhaustion", "deaths_age", "bugs_refilled", "plants_refilled"}


@pytest.mark.parametrize("make,message", [
    (lambda: quorvel.World(-1), "seed needs a whole number from 0 to 4294967295, not -1"),
    (lambda: quorvel.World(2**32), "seed needs a whole number from 0 to 4294967295, not 4294967296"),
    (lambda: quorvel.World(1.5), "seed needs a whole number from 0 to 4294967295, not 1.5"),
    (lambda: quorvel.World(1, max_bugs=2**31), "max_bugs needs a whole number within 32 bits, not 2147483648"),
    (lambda: quorvel.World(1, max_plants="40"), "max_plants needs a whole number within 32 bits, not '40'"),
    (lambda: quorvel.World(1, mutation_rate=float("inf")), "mutation_rate needs a finite number, not inf"),
    (lambda: quorvel.World(1, time_rate="fast"), "time_rate needs a finite number, not 'fast'"),
    (lambda: quorvel.World(1).step(-2), "ticks must not be negative (got -2)"),
    (lambda: quorvel.World(1).step(10**19), "ticks needs a whole number from 0 to 10^18, not 10000000000000000000"),
    (lambda: quorvel.World(1).record(0), "every needs a whole number from 1 to 10^18, not 0"),
    (lambda: quorvel.World(1, refill="no"), "refill needs True or False, not 'no'"),
    (lambda: quorvel.World(1).render(0, 10), "width needs a whole number from 1 to 32768, not 0"),
    (lambda: quorvel.World(1).render(10, 40000), "height needs a whole number from 1 to 32768, not 40000"),
    (lambda: quorvel.World(1).render(10, 10, overlay=True),
     "overlay needs a world made with panel=True: the panel shows what the world did since it was made"),
])
def test_bad_values(make, message):
    with pytest.raises(ValueError) as raised:
        make()
    assert str(raised.value) == message


def test_file_errors_have_the_lab_tools_messages(workdir):
    lab("--seed", 1, "--ticks", 10, "--save-world", workdir / "good.qvw")
    good = (workdir / "good.qvw").read_bytes()
    (workdir / "truncated.qvw").write_bytes(good[:-1])
    flipped = bytearray(good)
    flipped[100] ^= 1
    (workdir / "flipped.qvw").write_bytes(bytes(flipped))
    (workdir / "short.cfg").write_bytes(b"\0" * 100)
    for name in ["truncated.qvw", "flipped.qvw", "missing.qvw"]:
        with pytest.raises(quorvel.WorldFileError) as raised:
            quorvel.World.load(workdir / name)
        assert str(raised.value) == lab_message("--load-world", workdir / name, "--ticks", 1)
    with pytest.raises(quorvel.SettingsFileError) as raised:
        quorvel.World(1, settings=workdir / "short.cfg")
    assert str(raised.value) == lab_message("--seed", 1, "--ticks", 1, "--settings", workdir / "short.cfg")
    world = quorvel.World(1)
    with pytest.raises(quorvel.WorldFileError) as raised:
        world.save(workdir / "no-such-folder" / "w.qvw")
    # The lab tool checks its outputs before the run, in words of its own;
    # both name the file.
    target = f"'{workdir / 'no-such-folder' / 'w.qvw'}'"
    assert str(raised.value).startswith("cannot write the world file " + target)
    assert target in lab_message("--seed", 1, "--ticks", 0, "--save-world", workdir / "no-such-folder" / "w.qvw")
    (workdir / "broken.QVL").write_text("[Theme]\nBackgroundFile=nothing.bmp\n")
    with pytest.raises(quorvel.RenderError) as raised:
        world.render(20, 20, theme=workdir / "broken.QVL")
    assert lab_message("--seed", 1, "--ticks", 0, "--render", workdir / "x.bmp", "--size", "20x20",
                       "--theme", workdir / "broken.QVL") in str(raised.value)
    assert issubclass(quorvel.WorldFileError, quorvel.QuorvelError)


def test_help_reads_well():
    text = quorvel.World.__doc__ + quorvel.World.step.__doc__ + quorvel.World.render.__doc__
    assert "808-byte" in text and "RGB" in text and "threads" in text
    assert "mutation_rate" in quorvel.World.__init__.__doc__


def test_ctrl_c_stops_a_long_step():
    import signal
    import subprocess
    import sys
    import time

    code = ("import quorvel, sys\nworld = quorvel.World(1, max_bugs=300, max_plants=300)\n"
            "try:\n    print('stepping', flush=True)\n    world.step(10**15)\nexcept KeyboardInterrupt:\n"
            "    print('stopped at', world.age, flush=True)\n    sys.exit(3)\n")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "stepping\n"
        time.sleep(0.5)  # well into the step
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 3 and out.startswith("stopped at "), out


def test_a_fifo_or_a_folder_is_refused_not_waited_on(workdir):
    os.mkfifo(workdir / "fifo")
    for path in [workdir / "fifo", workdir]:
        with pytest.raises(quorvel.SettingsFileError) as raised:
            quorvel.World(1, settings=path)
        assert str(raised.value) == lab_message("--seed", 1, "--ticks", 1, "--settings", path)
        with pytest.raises(quorvel.WorldFileError) as raised:
            quorvel.World.load(path)
        assert str(raised.value) == lab_message("--load-world", path, "--ticks", 1)


def test_the_panel_goes_on_through_world_files(workdir):
    # A world with its panel saved by the module, taken up by the lab tool,
    # shows the panel of the unbroken run, and the other way round.
    whole = quorvel.World(6, max_bugs=50, panel=True)
    whole.step(700)
    expected = whole.render(120, 90, overlay=True)
    part = quorvel.World(6, max_bugs=50, panel=True)
    part.step(300)
    part.save(workdir / "a.qvw")
    lab("--load-world", workdir / "a.qvw", "--ticks", 400, "--render", workdir / "f.bmp", "--size", "120x90",
        "--overlay")
    assert numpy.array_equal(read_bmp(workdir / "f.bmp"), expected)
    lab("--seed", 6, "--max-bugs", 50, "--ticks", 300, "--save-world", workdir / "b.qvw")
    taken = quorvel.World.load(workdir / "b.qvw", panel=True)
    taken.step(400)
    assert numpy.array_equal(taken.render(120, 90, overlay=True), expected)
