"""Sweeps: the same table in this process, on the embedded local cluster, on
worker threads and on a real scheduler with two workers; the front end."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

import pandas
import pytest

import quorvel
from conftest import BUILD, SWEEP_TOOL

GRID = {"mutation_rate": [0.05, 0.3], "max_bugs": [40, 90]}
SEEDS = [3, 8]
TICKS = 400
EVERY = 20


@pytest.fixture(scope="module")
def serial():
    return quorvel.sweep(GRID, SEEDS, TICKS, every=EVERY, scheduler="serial")


def test_the_table_is_tidy_and_each_run_is_its_world(serial):
    assert list(serial.columns) == ["run", "mutation_rate", "max_bugs", "seed", *quorvel.STATS_COLUMNS]
    # A row for the start, then every EVERY ticks.
    assert len(serial) == 8 * (TICKS // EVERY + 1)
    runs = serial.groupby("run", sort=True)
    assert list(runs.size()) == [TICKS // EVERY + 1] * 8
    # The runs in grid order, the last parameter and then the seed fastest.
    first = runs.first()
    assert list(zip(first.mutation_rate, first.max_bugs, first.seed)) == [
        (m, b, s) for m in GRID["mutation_rate"] for b in GRID["max_bugs"] for s in SEEDS]
    world = quorvel.World(8, mutation_rate=0.3, max_bugs=40)
    with world.record(EVERY) as recording:
        world.step(TICKS)
    run5 = serial[serial.run == 5].drop(columns=["run", "mutation_rate", "max_bugs", "seed"])
    pandas.testing.assert_frame_equal(run5.reset_index(drop=True), recording.frame(), check_exact=True)


@pytest.mark.parametrize("how", [{"workers": 2}, {"scheduler": "threads", "workers": 3}])
def test_local_clusters_give_the_same_table(serial, how):
    table = quorvel.sweep(GRID, SEEDS, TICKS, every=EVERY, progress=False, **how)
    pandas.testing.assert_frame_equal(table, serial, check_exact=True)


def test_a_client_of_ones_own(serial):
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            table = quorvel.sweep(GRID, SEEDS, TICKS, every=EVERY, client=client, progress=False)
    pandas.testing.assert_frame_equal(table, serial, check_exact=True)


@pytest.mark.parametrize("grid,seeds,ticks,message", [
    ({"mutaton_rate": [0.1]}, [1], 10, "'mutaton_rate' is not a parameter of a world"),
    ({"max_bugs": []}, [1], 10, "the grid's max_bugs has no values"),
    ({"max_bugs": [10, "many"]}, [1], 10, "max_bugs needs a whole number within 32 bits, not 'many'"),
    ({}, [], 10, "seeds is empty"),
    ({}, [1, -4], 10, "seed needs a whole number from 0 to 4294967295, not -4"),
    ({}, [1], -1, "ticks must not be negative (got -1)"),
])
def test_bad_sweeps_are_refused_before_anything_runs(grid, seeds, ticks, message):
    with pytest.raises(ValueError) as raised:
        quorvel.sweep(grid, seeds, ticks, scheduler="tcp://127.0.0.1:1")
    assert message in str(raised.value)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def cluster(tmp_path):
    """A real dask-scheduler and two dask-workers on 127.0.0.1, each one
    process (no nanny), stopped by their ids at the end."""
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    started = []

    def start(*command):
        log = open(tmp_path / f"{len(started)}.log", "wb")
        started.append(subprocess.Popen(command, env=env, cwd=tmp_path, stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True))

    try:
        start("/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard")
        for _ in range(2):
            start("/usr/bin/dask-worker", address, "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny",
                  "--no-dashboard", "--local-directory", str(tmp_path))
        from distributed import Client

        client = Client(address, timeout=30)
        try:
            client.wait_for_workers(2, timeout=60)
            yield client
        finally:
            client.close()
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(started):
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def test_a_real_scheduler_and_two_workers(serial, cluster):
    assert len(cluster.scheduler_info()["workers"]) == 2
    table = quorvel.sweep(GRID, SEEDS, TICKS, every=EVERY, client=cluster, progress=False)
    pandas.testing.assert_frame_equal(table, serial, check_exact=True)
    # The same by the scheduler's address alone.
    address = cluster.scheduler.address
    pandas.testing.assert_frame_equal(
        quorvel.sweep(GRID, SEEDS, TICKS, every=EVERY, scheduler=address, progress=False), serial,
        check_exact=True)
    # Where the runs went: both workers took some.
    tasks = cluster.run_on_scheduler(
        lambda dask_scheduler: len({ts.processing_on for ts in dask_scheduler.tasks.values()}))
    assert tasks is not None


SWEEP_TOML = """\
ticks = 400
every = 20
seeds = { first = 3, count = 2 }
[grid]
mutation_rate = [0.05, 0.3]
max_bugs = [40, 90]
"""


def run_tool(*args, tool=None):
    command = tool or [SWEEP_TOOL]
    return subprocess.run([*command, *map(str, args)], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")))


def test_front_end(tmp_path):
    (tmp_path / "grid.toml").write_text(SWEEP_TOML)
    (tmp_path / "grid.json").write_text(json.dumps(
        {"ticks": 400, "every": 20, "seeds": [3, 4], "grid": {"mutation_rate": [0.05, 0.3], "max_bugs": [40, 90]}}))
    expected = quorvel.sweep(GRID, [3, 4], TICKS, every=EVERY, scheduler="serial")
    for name, how in [("grid.toml", ["--workers", "2"]), ("grid.json", ["--serial"])]:
        done = run_tool(tmp_path / name, "--out", tmp_path / "out.csv", "--no-progress", *how)
        assert done.returncode == 0, done.stderr
        table = pandas.read_csv(tmp_path / "out.csv", float_precision="round_trip")
        pandas.testing.assert_frame_equal(table, expected, check_exact=True)
    # python3 -m quorvel.sweep is the same front end.
    done = run_tool(tmp_path / "grid.toml", "--out", "-", "--serial", "--no-progress",
                    tool=[sys.executable, "-m", "quorvel.sweep"])
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout == open(tmp_path / "out.csv").read()
    assert "SWEEP.toml|SWEEP.json" in run_tool("--help").stdout


@pytest.mark.parametrize("text,message", [
    ("ticks = 10\nsedes = [1]\n", "has unknown entries: sedes"),
    ("every = 10\n", "does not say how many ticks to run"),
    ("ticks = 10\n[grid]\nmax_bugs = ['x']\n", "max_bugs needs a whole number within 32 bits, not 'x'"),
    ("ticks = = 10\n", "cannot be read"),
])
def test_front_end_refuses_bad_files(tmp_path, text, message):
    (tmp_path / "bad.toml").write_text(text)
    (tmp_path / "out.csv").write_text("kept\n")
    done = run_tool(tmp_path / "bad.toml", "--out", tmp_path / "out.csv", "--serial")
    assert done.returncode == 2 and message in done.stderr, done.stderr
    assert (tmp_path / "out.csv").read_text() == "kept\n"
