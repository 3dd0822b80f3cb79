"""What the module's tests share: the build folder's programs and helpers
that run the lab tool on the same run as a World."""

import os
import subprocess

import numpy
import pandas
import pytest

BUILD = os.environ.get("QUORVEL_BUILD") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", "build"))
LAB_TOOL = os.path.join(BUILD, "bin", "quorvel-sim")
SWEEP_TOOL = os.path.join(BUILD, "bin", "quorvel-sweep")


def lab(*args, check=True):
    """Runs quorvel-sim; returns the completed process (text)."""
    done = subprocess.run([LAB_TOOL, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"quorvel-sim {' '.join(map(str, args))}: {done.stderr}")
    return done


def lab_message(*args):
    """What quorvel-sim says on stderr when it refuses, without its name."""
    done = lab(*args, check=False)
    assert done.returncode != 0
    return done.stderr.splitlines()[0].removeprefix("quorvel-sim: ")


def read_bmp(path):
    """A 24-bit bottom-up BMP as an upright H x W x 3 RGB array."""
    data = open(path, "rb").read()
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little")
    height = int.from_bytes(data[22:26], "little")
    row = (width * 3 + 3) & ~3
    pixels = numpy.frombuffer(data, numpy.uint8, count=row * height, offset=offset).reshape(height, row)
    return pixels[:, :width * 3].reshape(height, width, 3)[::-1, :, ::-1]


def read_stats(path):
    # The first line is the run's provenance, "# quorvel-sim ...".
    return pandas.read_csv(path, float_precision="round_trip", comment="#")


@pytest.fixture
def workdir(tmp_path):
    return tmp_path
