"""A sweep of 240 runs (6 mutation rates x 2 population sizes x 20 seeds):
the runs one after another in this process, then the same sweep
on a local cluster of --workers worker processes. Prints "name value" lines:
the serial sum (and its processor time), the sweep's wall time with and
without the cluster's start, the workers, the parallel efficiency
serial / (wall * workers), the sum of the runs' own times on the workers and
the scheduling efficiency tasks / (wall * workers); checks
that both tables are the same.

    PYTHONPATH=build/python python3 bench/python/sweep_bench.py [--workers N]
"""

import argparse
import os
import sys
import time

import pandas

import quorvel

GRID = {"mutation_rate": [0.02, 0.05, 0.1, 0.2, 0.4, 0.8], "max_bugs": [300, 400]}
SEEDS = list(range(1, 21))
TICKS = 10000
EVERY = 100
PLANTS = 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()
    grid = dict(GRID, max_plants=[PLANTS])

    # The runs one after another: their times' sum (and the table's making,
    # a few milliseconds).
    start = time.perf_counter()
    cpu = time.process_time()
    reference = quorvel.sweep(grid, SEEDS, TICKS, every=EVERY, scheduler="serial")
    serial = time.perf_counter() - start
    serial_cpu = time.process_time() - cpu

    from distributed import Client, LocalCluster
    import logging

    start = time.perf_counter()
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, silence_logs=logging.ERROR)
    client = Client(cluster)
    client.wait_for_workers(args.workers)
    from distributed import get_task_stream

    started = time.perf_counter()
    with get_task_stream(client) as stream:
        table = quorvel.sweep(grid, SEEDS, TICKS, every=EVERY, client=client, progress=False)
    done = time.perf_counter()
    # The runs' own times on the workers: their sum against the serial one
    # tells how much the runs slowed one another (and the machine's other
    # work slowed them); against wall * workers, what the scheduling lost.
    tasks = sum(part["stop"] - part["start"] for task in stream.data
                for part in task["startstops"] if part["action"] == "compute")
    client.close()
    cluster.close()
    pandas.testing.assert_frame_equal(table, reference, check_exact=True)

    wall = done - started
    print(f"serial_s {serial:.3f}")
    print(f"serial_cpu_s {serial_cpu:.3f}")
    print(f"tasks_sum_s {tasks:.3f}")
    print(f"scheduling_efficiency {tasks / (wall * args.workers):.4f}")
    print(f"sweep_wall_s {wall:.3f}")
    print(f"sweep_wall_with_start_s {done - start:.3f}")
    print(f"workers {args.workers}")
    print(f"efficiency {serial / (wall * args.workers):.4f}")
    print(f"efficiency_with_start {serial / ((done - start) * args.workers):.4f}")
    print(f"load_after {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
