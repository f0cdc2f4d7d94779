#!/usr/bin/env python3
"""Draws the program icon (vantelle.ico): a teal rounded square with the viewfinder marks
of the window's logo and a lens dot, at the sizes Windows asks for (16 to 256 pixels).

Usage: make-icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
TEAL_TOP = (0, 136, 125)
TEAL_BOTTOM = (0, 96, 88)
WHITE = (255, 255, 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


def inside_rounded(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def marks(u):
    """The logo's corner marks on a 48-unit grid (the header draws them at 25..43)."""
    lines = []
    for sx in (0, 1):
        for sy in (0, 1):
            x0 = 12 if sx == 0 else 36
            y0 = 12 if sy == 0 else 36
            hx = x0 + (7 if sx == 0 else -7)
            vy = y0 + (7 if sy == 0 else -7)
            lines.append((x0 * u, vy * u, x0 * u, y0 * u))
            lines.append((x0 * u, y0 * u, hx * u, y0 * u))
    return lines


def render(size):
    u = size / 48.0
    stroke = max(1.0, 3.2 * u)
    radius = 10 * u
    lines = marks(u)
    samples = 4
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            cover = 0
            white = 0
            for sj in range(samples):
                for si in range(samples):
                    x = i + (si + 0.5) / samples
                    y = j + (sj + 0.5) / samples
                    if not inside_rounded(x, y, size, radius):
                        continue
                    cover += 1
                    on_mark = any(segment_distance(x, y, *l) <= stroke / 2 for l in lines)
                    on_lens = (x - 24 * u) ** 2 + (y - 24 * u) ** 2 <= (5.5 * u) ** 2
                    if on_mark or on_lens:
                        white += 1
            n = samples * samples
            t = j / max(size - 1, 1)
            base = tuple(round(TEAL_TOP[k] + (TEAL_BOTTOM[k] - TEAL_TOP[k]) * t) for k in range(3))
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            w = white / cover
            colour = tuple(round(base[k] * (1 - w) + WHITE[k] * w) for k in range(3))
            row.append(colour + (round(255 * cover / n),))
        rows.append(row)
    return rows


def png(size, rows):
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)
    return header + pixels + mask


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else dib(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(sys.argv[1], "wb") as f:
        f.write(out + body)


if __name__ == "__main__":
    main()
