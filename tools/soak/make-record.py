#!/usr/bin/env python3
"""Writes a raw 808-byte settings record with chosen fields, for soak runs.

    make-record.py OUT [--max-plants N] [--max-bugs N] [--mutation-rate X]
                       [--time-rate X] [--theme NAME] [--install-dir DIR]
                       [--resolution TEXT] [--filter 0|1]

Fields not given keep their defaults.
"""
import argparse
import struct


def text_field(value):
    data = value.encode("latin-1")[:259]
    return data + b"\0" * (260 - len(data))


def record(max_plants=40, max_bugs=250, mutation_rate=0.1, time_rate=0.0,
           theme="Traditional Theme 1.QVL", install_dir="",
           resolution="640x480 - Good quality", filter_graphics=0):
    data = struct.pack("<iidd", max_plants, max_bugs, mutation_rate, time_rate)
    data += text_field(theme) + text_field(install_dir) + text_field(resolution)
    data += struct.pack("<B3x", filter_graphics)
    assert len(data) == 808
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--max-plants", type=int, default=40)
    parser.add_argument("--max-bugs", type=int, default=250)
    parser.add_argument("--mutation-rate", type=float, default=0.1)
    parser.add_argument("--time-rate", type=float, default=0.0)
    parser.add_argument("--theme", default="Traditional Theme 1.QVL")
    parser.add_argument("--install-dir", default="")
    parser.add_argument("--resolution", default="640x480 - Good quality")
    parser.add_argument("--filter", type=int, default=0)
    a = parser.parse_args()
    with open(a.out, "wb") as f:
        f.write(record(a.max_plants, a.max_bugs, a.mutation_rate, a.time_rate,
                       a.theme, a.install_dir, a.resolution, a.filter))


if __name__ == "__main__":
    main()
