#!/usr/bin/env python3
"""Draws the product banner, banner.png: 320 x 128 pixels, opaque, the product name over a
tagline on a dark blue ground with a band of the six pass colours. Run it again after a
change and commit the picture; the build reads only the picture.

usage: make_banner.py [OUTPUT]
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 320, 128

# A 5 x 7 pixel face, one string of five bits per row.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    " ": ["00000"] * 7,
}


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def draw_text(pixels, text, x0, y0, scale, colour):
    for n, ch in enumerate(text):
        rows = GLYPHS[ch]
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = x0 + (n * 6 + gx) * scale + dx
                        y = y0 + gy * scale + dy
                        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                            pixels[y][x] = colour


def banner():
    pixels = []
    for y in range(HEIGHT):
        # A ground that darkens from top to bottom.
        t = y / (HEIGHT - 1)
        base = (int(24 + 10 * (1 - t)), int(36 + 14 * (1 - t)), int(68 + 30 * (1 - t)), 255)
        pixels.append([base] * WIDTH)
    # One stripe per element kind: position, normal, UVW, velocity, curvature, thickness.
    band = [(220, 80, 70), (120, 140, 250), (90, 200, 120), (240, 190, 60), (200, 90, 200), (80, 200, 210)]
    stripe = WIDTH // len(band)
    for i, (r, g, b) in enumerate(band):
        for y in range(HEIGHT - 10, HEIGHT - 4):
            for x in range(i * stripe, (i + 1) * stripe if i + 1 < len(band) else WIDTH):
                pixels[y][x] = (r, g, b, 255)
    title, tagline = "QUORVANE", "SIX RENDER ELEMENTS FOR MENTAL RAY"
    draw_text(pixels, title, (WIDTH - text_width(title, 6)) // 2, 18, 6, (245, 245, 250, 255))
    draw_text(pixels, tagline, (WIDTH - text_width(tagline, 1)) // 2, 80, 1, (190, 205, 235, 255))
    return pixels


def png(pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "banner.png"
    with open(out, "wb") as f:
        f.write(png(banner()))
