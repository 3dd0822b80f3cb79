"""Sweeps: the product of a parameter grid and seeds, each world run to the
same number of ticks as an independent task on Dask, gathered into one tidy
pandas DataFrame."""

import itertools
import os
import sys

# The front end's and Dask's modules are imported where they are used, so
# that importing quorvel stays quick.

# The keyword arguments of World that a grid may vary.
PARAMETERS = ("max_plants", "max_bugs", "mutation_rate", "time_rate", "settings", "refill")

# What `scheduler` may name besides a cluster's address.
_LOCAL_SCHEDULERS = ("processes", "threads", "serial")


class SweepError(ValueError):
    """A grid, seed list or sweep file that cannot be used."""


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _points(grid):
    """The grid's points, each a dict of World keyword arguments, in order:
    the last parameter varies fastest. A grid is a dict of parameter name to a
    list of values (a single value stands for a list of one), or a list of
    such dicts of single values."""
    if isinstance(grid, dict):
        names = list(grid)
        values = []
        for name in names:
            v = grid[name]
            if isinstance(v, (list, tuple)):
                if not v:
                    raise SweepError(f"the grid's {name} has no values")
                values.append(list(v))
            else:
                values.append([v])
        points = [dict(zip(names, combination)) for combination in itertools.product(*values)]
    elif isinstance(grid, (list, tuple)):
        points = []
        for point in grid:
            if not isinstance(point, dict):
                raise SweepError(f"a grid given as a list holds dicts of parameters, not {point!r}")
            points.append(dict(point))
        if not points:
            raise SweepError("the grid has no points")
    else:
        raise SweepError(f"a grid is a dict of parameter lists or a list of dicts, not {grid!r}")
    for point in points:
        for name in point:
            if name not in PARAMETERS:
                raise SweepError(
                    f"{name!r} is not a parameter of a world (the parameters are {', '.join(PARAMETERS)})")
        if point.get("settings") is not None:
            point["settings"] = os.path.abspath(os.fspath(point["settings"]))
    return points


def _seeds(seeds):
    try:
        out = [s for s in seeds]
    except TypeError:
        raise SweepError(f"seeds is a list of whole numbers, not {seeds!r}") from None
    if not out:
        raise SweepError("seeds is empty")
    for s in out:
        if isinstance(s, bool) or not hasattr(s, "__index__") or not 0 <= int(s) <= 0xFFFFFFFF:
            raise SweepError(f"seed needs a whole number from 0 to 4294967295, not {s!r}")
    return [int(s) for s in out]


def run_one(params, seed, ticks, every):
    """One run of a sweep: a world of these parameters and this seed, run for
    `ticks` ticks with a row of statistics every `every` ticks. Returns the
    rows as a dict of numpy arrays."""
    from ._quorvel import World

    world = World(seed, **params)
    recording = world.record(every)
    world.step(ticks)
    recording.stop()
    return recording.columns()


def _table(runs, results, names):
    import numpy
    import pandas

    from ._quorvel import STATS_COLUMNS

    counts = [len(results[r]["tick"]) for r in range(len(runs))]
    data = {"run": numpy.repeat(numpy.arange(len(runs), dtype=numpy.int64), counts)}
    for name in names:
        per_run = pandas.Series([params.get(name) for params, _ in runs])
        data[name] = numpy.repeat(per_run.to_numpy(), counts)
    data["seed"] = numpy.repeat(numpy.array([seed for _, seed in runs], dtype=numpy.int64), counts)
    columns = list(results[0].keys()) if runs else list(STATS_COLUMNS)
    for column in columns:
        data[column] = numpy.concatenate([results[r][column] for r in range(len(runs))])
    return pandas.DataFrame(data)


def _progress(total, progress):
    if progress is None:
        progress = sys.stderr.isatty()
    try:
        from tqdm import tqdm
    except ImportError:  # the bar is a convenience: without tqdm there is none
        return None
    return tqdm(total=total, desc="quorvel sweep", unit="run", disable=not progress,
                file=sys.stderr, dynamic_ncols=True)


def _local_cluster(kind, workers, runs):
    import logging

    from distributed import Client, LocalCluster

    n = workers if workers is not None else _cores()
    n = max(1, min(n, runs))
    if kind == "processes":
        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, silence_logs=logging.ERROR)
    else:
        cluster = LocalCluster(n_workers=1, threads_per_worker=n, processes=False,
                               dashboard_address=None, silence_logs=logging.ERROR)
    return cluster, Client(cluster)


def sweep(grid, seeds, ticks, every=1, client=None, *, scheduler=None, workers=None, progress=None):
    """Runs every point of `grid` with every seed for `ticks` ticks and returns
    one pandas DataFrame: the columns ``run`` (the run's number, in grid order
    with the seeds varying fastest), one per parameter of the grid, ``seed``,
    then the statistics columns (quorvel.STATS_COLUMNS), a row for the start
    and every `every` ticks of each run (and its last tick).

    `grid` is a dict of World keyword arguments (quorvel.PARAMETERS) to lists
    of values, whose product is taken, or a list of dicts, one per point.

    Where it runs: `client`, a dask.distributed Client, runs it on that
    client's cluster; else `scheduler` says: a cluster's address
    ("tcp://host:port"), "processes" (the default: a local cluster of one
    worker process per core, or `workers` of them, started and stopped
    here), "threads" (worker threads in this process) or "serial" (one run
    after another in this process, without Dask). The table is the same
    whatever runs it.

    `progress` shows a bar on stderr (default: when stderr is a terminal).
    A failing run raises its error.
    """
    points = _points(grid)
    seed_list = _seeds(seeds)
    from ._quorvel import World

    # Every value is checked here, with the World's own messages, before
    # anything is sent anywhere.
    for point in points:
        World(seed_list[0], **point)
    World(0, max_bugs=-1, max_plants=-1).record(every)
    if isinstance(ticks, bool) or not hasattr(ticks, "__index__"):
        raise SweepError(f"ticks needs a whole number from 0 to 10^18, not {ticks!r}")
    ticks = int(ticks)
    if ticks < 0:
        raise SweepError(f"ticks must not be negative (got {ticks})")
    if ticks > 10**18:
        raise SweepError(f"ticks needs a whole number from 0 to 10^18, not {ticks}")
    every = int(every)

    names = []
    for point in points:
        for name in point:
            if name not in names:
                names.append(name)
    runs = [(point, seed) for point in points for seed in seed_list]

    if client is None and scheduler is None:
        scheduler = "processes"
    if client is None and scheduler == "serial":
        bar = _progress(len(runs), progress)
        results = []
        for params, seed in runs:
            results.append(run_one(params, seed, ticks, every))
            if bar is not None:
                bar.update(1)
        if bar is not None:
            bar.close()
        return _table(runs, results, names)

    cluster = None
    own_client = None
    if client is None:
        if scheduler in _LOCAL_SCHEDULERS:
            cluster, own_client = _local_cluster(scheduler, workers, len(runs))
        elif isinstance(scheduler, str) and "://" in scheduler:
            from distributed import Client

            own_client = Client(scheduler)
        else:
            raise SweepError(
                f"scheduler is a cluster's address (tcp://host:port) or one of "
                f"{', '.join(_LOCAL_SCHEDULERS)}, not {scheduler!r}")
        client = own_client
    try:
        import uuid

        from distributed import as_completed

        token = uuid.uuid4().hex
        futures = [
            client.submit(run_one, params, seed, ticks, every, key=f"quorvel-run-{r}-{token}", pure=False)
            for r, (params, seed) in enumerate(runs)
        ]
        index = {f.key: r for r, f in enumerate(futures)}
        results = [None] * len(runs)
        bar = _progress(len(runs), progress)
        try:
            for future in as_completed(futures):
                results[index[future.key]] = future.result()
                if bar is not None:
                    bar.update(1)
        finally:
            if bar is not None:
                bar.close()
            for f in futures:
                f.release()
        return _table(runs, results, names)
    finally:
        if own_client is not None:
            own_client.close()
        if cluster is not None:
            cluster.close()


# --- The front end -------------------------------------------------------------

_DESCRIPTION = """\
Runs a sweep of Quorvel worlds: every point of a parameter grid with every
seed, each for the same number of ticks, as independent tasks on Dask, and
writes one CSV table: run, the grid's parameters, seed, then the statistics
of quorvel-sim --stats, a row for the start and every EVERY ticks
of each run.

The sweep file (TOML or JSON, by its extension) holds:
  ticks = 2000                  # ticks per run (required)
  every = 10                    # ticks between two rows (default 1)
  seeds = [1, 2, 3]             # or seeds = { first = 1, count = 24 }
  [grid]                        # World parameters, each a list of values:
  mutation_rate = [0.05, 0.1]   #   max_plants, max_bugs, mutation_rate,
  max_bugs = [100, 250]         #   time_rate, refill, settings (a record's
                                #   file, relative to the sweep file)
"""


def _fail(message):
    print(f"quorvel-sweep: {message}", file=sys.stderr)
    return 2


def read_sweep_file(path):
    """The sweep a TOML or JSON file describes: (grid, seeds, ticks, every)."""
    import json
    import tomllib

    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise SweepError(f"cannot read the sweep file '{path}': {e.strerror}") from None
    try:
        if path.lower().endswith(".json"):
            contents = json.loads(raw.decode("utf-8"))
        else:
            contents = tomllib.loads(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as e:
        raise SweepError(f"the sweep file '{path}' cannot be read: {e}") from None
    if not isinstance(contents, dict):
        raise SweepError(f"the sweep file '{path}' does not hold a table of settings")
    unknown = sorted(set(contents) - {"ticks", "every", "seeds", "grid"})
    if unknown:
        raise SweepError(f"the sweep file '{path}' has unknown entries: {', '.join(unknown)}")
    if "ticks" not in contents:
        raise SweepError(f"the sweep file '{path}' does not say how many ticks to run (ticks = N)")
    seeds = contents.get("seeds", [0])
    if isinstance(seeds, dict):
        if set(seeds) != {"first", "count"} or not all(
                isinstance(seeds[k], int) and not isinstance(seeds[k], bool) for k in seeds):
            raise SweepError(f"the sweep file '{path}': seeds is a list or {{ first = N, count = N }}")
        seeds = list(range(seeds["first"], seeds["first"] + seeds["count"]))
    grid = contents.get("grid", {})
    if not isinstance(grid, dict):
        raise SweepError(f"the sweep file '{path}': grid is a table of parameter lists")
    grid = dict(grid)
    if "settings" in grid:
        folder = os.path.dirname(os.path.abspath(path))
        values = grid["settings"] if isinstance(grid["settings"], list) else [grid["settings"]]
        grid["settings"] = [v if not isinstance(v, str) else os.path.join(folder, v) for v in values]
    return grid, seeds, contents["ticks"], contents.get("every", 1)


def _write_csv(table, out):
    if out == "-":
        table.to_csv(sys.stdout, index=False)
        return
    # The whole table or nothing: a sweep cut short leaves an older file as it was.
    temporary = f"{out}.{os.getpid()}.tmp"
    try:
        table.to_csv(temporary, index=False)
        os.replace(temporary, out)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def main(argv=None):
    import argparse

    parser = argparse.ArgumentParser(
        prog="quorvel-sweep", description=_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sweep_file", metavar="SWEEP.toml|SWEEP.json", help="the sweep to run")
    parser.add_argument("--out", required=True, metavar="FILE.csv",
                        help="where the table goes ('-' for standard output)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                       help="run on the Dask cluster of this scheduler")
    where.add_argument("--threads", action="store_true",
                       help="run on worker threads in this process")
    where.add_argument("--serial", action="store_true",
                       help="run one world after another in this process, without Dask")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes (or threads) of the local cluster (default: one per core)")
    parser.add_argument("--no-progress", action="store_true", help="show no progress bar")
    parser.add_argument("--version", action="version", version="quorvel-sweep 1.0.0")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        return _fail(f"--workers needs a whole number from 1 up, not {args.workers}")

    from . import QuorvelError

    try:
        grid, seeds, ticks, every = read_sweep_file(args.sweep_file)
        scheduler = args.scheduler or ("threads" if args.threads else "serial" if args.serial else "processes")
        table = sweep(grid, seeds, ticks, every, scheduler=scheduler, workers=args.workers,
                      progress=not args.no_progress)
    except (SweepError, QuorvelError, ValueError) as e:
        return _fail(str(e))
    except OSError as e:
        return _fail(f"the cluster at {args.scheduler} cannot be reached: {e}" if args.scheduler else str(e))
    try:
        _write_csv(table, args.out)
    except OSError as e:
        return _fail(f"cannot write '{args.out}': {e.strerror or e}")
    return 0
