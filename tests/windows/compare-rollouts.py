#!/usr/bin/env python3
"""Compares the settings rollouts as Windows draws them with the Linux drawing.

    compare-rollouts.py QUORVANE CAPTURES [--limit PERCENT]

QUORVANE is the Linux command line, which draws an element's rollouts with
`quorvane rollout ELEMENT -o picture.png`; CAPTURES is the folder in which the
Windows rollout host wrote, for each settings rollout, a picture of it as the
system's dialog manager showed it (TEMPLATE.bmp) and the rectangles of its
controls (TEMPLATE.txt: "base X Y", then "ID CLASS LEFT TOP WIDTH HEIGHT").

The two builds draw with different fonts, whose widths give different dialog
base units, so the Windows picture is first brought to the Linux base units.
Reported for each rollout: the largest distance, in dialog units, between a
control's Windows rectangle and the place the Linux drawing gives it (the
template's, at the Linux base units); the share of pixels that differ overall;
and the share that differ outside every control (a group box counts with its
frame and title only), where only the face shows when the same controls sit at
the same places. Texts differ between the
fonts and are not compared. Exits 1 when a share outside the controls exceeds
the limit (default 0.1 %) or a rectangle is more than one dialog unit away.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROLLOUTS = [(123, "wpp"), (124, "normal"), (125, "uvw"), (131, "velocity"), (132, "curvature"), (133, "thickness")]
# How the Linux drawing lays out a panel: a margin around every rollout and a
# title bar above each; the settings rollout is the last one, and the dialog
# font's base units there are 6 across and 13 down.
LINUX_MARGIN = 4
LINUX_BASE = (6, 13)
TEMPLATE_WIDTH = 217
TEMPLATE_HEIGHT = {123: 284}
DEFAULT_HEIGHT = 224
DIFFERENT = 48  # a channel difference above this counts as a different pixel
FRAME = 3  # pixels of a group box's frame, from its edge inwards


def mul_div(value, multiplier, divisor):
    """Windows' MulDiv: the product divided, rounded half away from zero."""
    product = value * multiplier
    q, r = divmod(abs(product), divisor)
    if 2 * r >= divisor:
        q += 1
    return q if product >= 0 else -q


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA pictures are read")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1 : at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels : x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def read_bmp(path):
    data = open(path, "rb").read()
    (offset,) = struct.unpack("<I", data[10:14])
    width, height = struct.unpack("<ii", data[18:26])
    (bits,) = struct.unpack("<H", data[28:30])
    if bits != 32:
        raise ValueError(f"{path}: only 32-bit pictures are read")
    top_down, height = height < 0, abs(height)
    rows = []
    for y in range(height):
        line = data[offset + y * width * 4 : offset + (y + 1) * width * 4]
        rows.append([(line[x * 4 + 2], line[x * 4 + 1], line[x * 4]) for x in range(width)])
    return rows if top_down else rows[::-1]


def read_rects(path):
    base, controls = None, []
    for line in open(path):
        fields = line.split()
        if fields[0] == "base":
            base = (int(fields[1]), int(fields[2]))
        else:
            controls.append((int(fields[0]), fields[1], *map(int, fields[2:6])))
    return base, controls


def compare(quorvane, captures, template, element, workdir):
    picture = os.path.join(workdir, f"{element}.png")
    subprocess.run([quorvane, "rollout", element, "-o", picture], check=True)
    linux = read_png(picture)
    windows = read_bmp(os.path.join(captures, f"{template}.bmp"))
    base, controls = read_rects(os.path.join(captures, f"{template}.txt"))

    # The settings rollout in the Linux picture: the last one, above the bottom margin.
    width = mul_div(TEMPLATE_WIDTH, LINUX_BASE[0], 4)
    height = mul_div(TEMPLATE_HEIGHT.get(template, DEFAULT_HEIGHT), LINUX_BASE[1], 8)
    top = len(linux) - LINUX_MARGIN - height
    linux = [row[LINUX_MARGIN : LINUX_MARGIN + width] for row in linux[top : top + height]]

    # Each Windows rectangle in dialog units, and where the Linux drawing puts that place.
    worst = 0.0
    linux_rects = []
    for _, _, left, top_, w, h in controls:
        du = (left * 4 / base[0], top_ * 8 / base[1], w * 4 / base[0], h * 8 / base[1])
        nearest = [round(v) for v in du]
        worst = max(worst, max(abs(a - b) for a, b in zip(du, nearest)))
        linux_rects.append(
            (
                mul_div(nearest[0], LINUX_BASE[0], 4),
                mul_div(nearest[1], LINUX_BASE[1], 8),
                mul_div(nearest[2], LINUX_BASE[0], 4),
                mul_div(nearest[3], LINUX_BASE[1], 8),
            )
        )

    # The Windows picture at the Linux base units: each Linux pixel takes the Windows pixel
    # at the same place in dialog units.
    def windows_at(x, y):
        wx = min(len(windows[0]) - 1, x * base[0] // LINUX_BASE[0])
        wy = min(len(windows) - 1, y * base[1] // LINUX_BASE[1])
        return windows[wy][wx]

    # A group box is its frame and title only; what lies within it is face, or other controls.
    inside = [[False] * width for _ in range(height)]

    def cover(left, top_, w, h):
        for y in range(max(0, top_), min(height, top_ + h)):
            for x in range(max(0, left), min(width, left + w)):
                inside[y][x] = True

    title = mul_div(8, LINUX_BASE[1], 8)
    for (_, kind, *_), (left, top_, w, h) in zip(controls, linux_rects):
        if kind == "GroupBox":
            cover(left, top_, w, title)
            cover(left, top_, FRAME, h)
            cover(left + w - FRAME, top_, FRAME, h)
            cover(left, top_ + h - FRAME, w, FRAME)
        else:
            cover(left, top_, w, h)
    differing = outside = differing_outside = 0
    for y in range(height):
        for x in range(width):
            a, b = linux[y][x], windows_at(x, y)
            different = max(abs(p - q) for p, q in zip(a, b)) > DIFFERENT
            differing += different
            if not inside[y][x]:
                outside += 1
                differing_outside += different
    total = width * height
    return worst, 100.0 * differing / total, 100.0 * differing_outside / max(1, outside), len(controls)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quorvane")
    parser.add_argument("captures")
    parser.add_argument("--limit", type=float, default=0.1, help="largest share outside the controls, in %%")
    args = parser.parse_args()
    failed = False
    with tempfile.TemporaryDirectory() as workdir:
        for template, element in ROLLOUTS:
            try:
                worst, overall, outside, count = compare(args.quorvane, args.captures, template, element, workdir)
            except (OSError, ValueError, subprocess.CalledProcessError) as e:
                print(f"rollout {template} ({element}): {e}", file=sys.stderr)
                failed = True
                continue
            bad = outside > args.limit or worst > 1.0
            failed |= bad
            print(
                f"rollout {template} ({element}): {count} controls, rectangles within {worst:.2f} dialog units; "
                f"pixels differing {overall:.1f} % overall, {outside:.2f} % outside the controls"
                + ("  <- beyond the limit" if bad else "")
            )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
