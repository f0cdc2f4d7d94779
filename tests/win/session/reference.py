"""Reference BGRA of one yuv420p picture (limited range; BT.601 below 1280 pixels per row,
BT.709 from 1280), in floating point with each pixel taking its own 2x2 chroma sample.
Writes the first and the last BAND rows (the whole picture when 2 * BAND >= height).
    reference.py PICTURE.yuv WIDTH HEIGHT BAND > PICTURE.ref"""
import sys

path, width, height, band = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(path, "rb").read()
y_plane = data[: width * height]
u_plane = data[width * height : width * height * 5 // 4]
v_plane = data[width * height * 5 // 4 :]
if width < 1280:
    kr, kb = 0.299, 0.114
else:
    kr, kb = 0.2126, 0.0722
kg = 1 - kr - kb
luma = 255 / 219
chroma = 255 / 224
rows = list(range(height)) if 2 * band >= height else list(range(band)) + list(range(height - band, height))
out = bytearray()


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v + 0.5)


for y in rows:
    for x in range(width):
        c = (y_plane[y * width + x] - 16) * luma
        i = (y // 2) * (width // 2) + x // 2
        d = (u_plane[i] - 128) * chroma
        e = (v_plane[i] - 128) * chroma
        r = c + 2 * (1 - kr) * e
        b = c + 2 * (1 - kb) * d
        g = c - (2 * kb * (1 - kb) * d + 2 * kr * (1 - kr) * e) / kg
        out += bytes((clamp(b), clamp(g), clamp(r), 255))
sys.stdout.buffer.write(out)
