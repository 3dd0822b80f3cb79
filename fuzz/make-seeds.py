#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is small and made here from code, so the corpus can be rebuilt and
reviewed: run `fuzz/make-seeds.py` after changing it and commit the result.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- BMP ------------------------------------------------------------------

def bmp(width, height, bits, pixels=None, palette=True, offset=None, signature=b"BM"):
    w, h = abs(width), abs(height)
    bpp = (bits + 1) // 8
    row = w * bpp
    pad = (4 - row % 4) % 4
    pal = b""
    if bits == 8 and palette:
        pal = b"".join(bytes((i, i, i, 0)) for i in range(256))
    if pixels is None:
        pixels = bytes((7 * i + 3) & 0xFF for i in range(row * h))
    body = b"".join(pixels[r * row:(r + 1) * row] + b"\0" * pad for r in range(h))
    start = 54 + len(pal) if offset is None else offset
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 0, 0, 0, 0)
    head = signature + struct.pack("<IHHI", 54 + len(pal) + len(body), 0, 0, start)
    return head + info + pal + body


put("image_bmp", "sheet8", bmp(4, 2, 8, bytes([253, 248, 100, 253, 253, 120, 140, 253])))
put("image_bmp", "rgb24-padded", bmp(3, 2, 24))
put("image_bmp", "rgb24-topdown", bmp(2, -2, 24))
put("image_bmp", "rgb16", bmp(2, 2, 16, struct.pack("<4H", 0x7FFF, 0x001F, 0x03E0, 0x7C00)))
put("image_bmp", "rgb32", bmp(1, 1, 32, struct.pack("<I", 0x80FF8040)))
put("image_bmp", "gap-before-pixels", bmp(1, 1, 24, offset=60)[:54] + b"\0" * 6 + b"\x10\x20\x30\0")
put("image_bmp", "bad-signature", bmp(1, 1, 24, signature=b"MB"))
put("image_bmp", "truncated", bmp(4, 4, 24)[:70])
put("image_bmp", "depth4", bmp(2, 2, 4, pixels=b"\0\0"))

# --- TGA ------------------------------------------------------------------

def tga(width, height, depth, descriptor=0, image_type=2, ident=b"", pixels=None):
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 0, image_type, 0, 0, 0, 0, 0,
                       width, height, depth, descriptor)
    if pixels is None:
        pixels = bytes((11 * i + 5) & 0xFF for i in range(width * height * ((depth + 1) // 8)))
    return head + ident + pixels


put("image_tga", "rgb24", tga(3, 2, 24))
put("image_tga", "rgb32-top", tga(2, 2, 32, descriptor=0x20))
put("image_tga", "rgb16-right", tga(2, 1, 16, descriptor=0x10))
put("image_tga", "rgb24-both", tga(1, 2, 24, descriptor=0x30, ident=b"abc"))
put("image_tga", "short", tga(4, 4, 24)[:30])
put("image_tga", "rle", tga(1, 1, 24, image_type=10))
put("image_tga", "depth8", tga(2, 2, 8))

# --- Theme ----------------------------------------------------------------
# The fuzz target puts "sheet.bmp" (a valid 8-bit sheet) and "bg.tga" (a
# valid background) beside the theme.

def theme(newline="\n", extra=""):
    lines = ["; a theme", "[Theme]", "BugScale = 1.5", "PlantScale=0.75 ; comment",
             "BackgroundFile = bg.tga"]
    lines += ["BugFile%d = sheet.bmp" % (15 * k) for k in range(24)]
    lines += ["PlantFile%d=\"sheet.bmp\"" % (15 * k) for k in range(24)]
    return (newline.join(lines) + newline + extra).encode()


put("theme", "full", theme())
put("theme", "full-crlf", theme("\r\n"))
put("theme", "sections", b"BugScale=9\n[Other]\nBugScale=3\n[Theme]\nbugscale = 2.5\nBug\n"
    b"BugFile0=sheet.bmp\n[Next]\nPlantFile0=sheet.bmp\n")
put("theme", "long-line", b"[Theme]\nBugFile0=" + b"x" * 600 + b"\nBugScale=\n")
put("theme", "missing-picture", b"[Theme]\nBugFile0=nothing.bmp\nPlantFile0=sub\\dir\\sheet.tga\n"
    b"BackgroundFile=sheet.bmp\n")
put("theme", "empty", b"")

# --- Settings record --------------------------------------------------------

def record(max_plants=40, max_bugs=250, mutation=0.1, time_rate=0.0,
           theme_file=b"Traditional Theme 1.QVL", install=b"", resolution=b"640x480 - Good quality",
           filt=0, unterminated=False):
    def field(text):
        if unterminated:
            return ((text or b"/") * 300)[:260]
        return text[:259] + b"\0" * (260 - len(text[:259]))
    data = struct.pack("<iidd", max_plants, max_bugs, mutation, time_rate)
    data += field(theme_file) + field(install) + field(resolution) + struct.pack("<B3x", filt)
    assert len(data) == 808
    return data


put("settings", "defaults", record() + b"\x03")
put("settings", "extremes", record(2147483647, -5, 5.0, -1.0, resolution=b"1024x768") + b"\x0f")
put("settings", "zero-max", record(0, 1, 1.0, 1.0, resolution=b"Desktop - Best quality"))
put("settings", "unterminated", record(unterminated=True, filt=1) + b"\x01")
put("settings", "nan-rates", record(20000, 20000, float("nan"), float("inf")))
put("settings", "short", record()[:807])

# --- Lab tool options -------------------------------------------------------

def args(*words):
    return b"\0".join(w.encode() for w in words)


put("sim_options", "basic", args("--seed", "1", "--ticks", "100"))
put("sim_options", "all", args("--seed", "4294967295", "--ticks", "1000000000000000000",
                               "--max-bugs", "-5", "--max-plants", "+20000",
                               "--mutation-rate", "1e-3", "--dump", "--stats", "s.csv"))
put("sim_options", "render", args("--seed", "0", "--ticks", "0", "--render", "o.png",
                                  "--size", "32768x1", "--theme", "t.QVL", "--filter"))
put("sim_options", "bad", args("--seed", "-1", "--ticks", "-3", "--size", "0x0", "--bogus"))
put("sim_options", "help", args("--help"))
put("sim_options", "world-files", args("--load-world", "w.qvw", "--ticks", "5", "--save-world", "w.qvw",
                                       "--report", "r.html", "--size", "64x48"))

# --- World files --------------------------------------------------------------
# The layout of docs/world-file.md, written independently of the C++ writer.

def world(bugs=(), plants=(), version=1, max_plants=40, max_bugs=250, random_state=12345,
          mutation=0.1, time_rate=0.0, age=1000, bug_ids=10, plant_ids=20,
          stats=(1, 2, 3, 4), counts=None, seal=True, sections=None):
    nb, np_ = counts if counts is not None else (len(bugs), len(plants))
    data = b"QVWORLD\x1a" + struct.pack("<IIIiiIddQii4Q", version, nb, np_, max_plants, max_bugs,
                                           random_state, mutation, time_rate, age, bug_ids,
                                           plant_ids, *stats)
    for b in bugs:
        data += struct.pack("<9i5d31d", *b)
    for p in plants:
        data += struct.pack("<2i5d", *p)
    if sections is not None:  # version 2: their length, then tag, length, bytes each
        body = b"".join(tag + struct.pack("<I", len(payload)) + payload for tag, payload in sections)
        data += struct.pack("<I", len(body)) + body
    return data + struct.pack("<I", zlib.crc32(data) if seal else 0)


def bug(ident, age=10, frame=4, state=1, rest_kind=0, target_plant=3, target_bug=-1,
        rest_start=-1, rest_population=0, x=0.25, y=0.75, energy=1.5, shown=1.25, heading=0.5,
        genes=None):
    genes = genes if genes is not None else [0.03 * (i + 1) for i in range(31)]
    return (ident, age, frame, state, rest_kind, target_plant, target_bug, rest_start,
            rest_population, x, y, energy, shown, heading, *genes)


def plant(ident, clock=7, x=0.5, y=0.5, energy=0.75, shown=0.5, colour=0.5):
    return (ident, clock, x, y, energy, shown, colour)


two = world([bug(8), bug(9, state=3, rest_kind=2, rest_start=5, x=0.5, y=0.125)],
            [plant(3), plant(4, colour=1.0), plant(5, x=0.0, y=1.0, colour=0.0)])
put("world_file", "two-bugs-three-plants", two)
put("world_file", "empty-world", world())
put("world_file", "lonely-plant", world(plants=[plant(0, clock=500, energy=3.0)],
                                        max_bugs=-1, age=0))
put("world_file", "resting", world([bug(1, state=3, rest_kind=1, rest_population=40),
                                    bug(2, state=2, target_bug=1, age=2000, frame=14)]))
put("world_file", "truncated", two[:150])
put("world_file", "newer", world(version=3))
put("world_file", "sections", world([bug(1), bug(2)], [plant(1)], version=2, sections=[
    (b"WOPT", struct.pack("<I", 1)), (b"RFIL", struct.pack("<QQ", 10, 15)), (b"PANL", bytes(range(40)))]))
put("world_file", "unsealed", world([bug(1)], seal=False))
put("world_file", "counts-too-large", world([bug(1)], counts=(1000, 1000)))
put("world_file", "garbage-after", two + b"\0\0")
