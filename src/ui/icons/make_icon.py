#!/usr/bin/env python3
"""Draws the program's icon: a film frame and an arrow into a Windows Media
disc, 32x32 pixels in 16 colours (4-bit indexed PNG, index 0 transparent).
Run it to regenerate vantrel.png beside this file, the other sizes that menus
and launchers ask for (vantrel-16.png .. vantrel-256.png: the same pixels, each
drawn as a block or one of a block, so the picture stays crisp) and the
scalable vantrel.svg (one square per run of pixels)."""
import os
import struct
import zlib

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
CLEAR, DARK, GREY, SILVER, WHITE = 0, 8, 8, 7, 15
NAVY, BLUE, AQUA, YELLOW, LIME, GREEN, TEAL = 4, 12, 14, 11, 10, 2, 6

W = H = 32
img = [[CLEAR] * W for _ in range(H)]


def rect(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = c


# The film frame: a dark strip with sprocket holes and a picture inside.
rect(1, 5, 16, 26, 0)
rect(2, 6, 15, 25, DARK)
for x in range(3, 15, 3):
    rect(x, 7, x + 1, 8, WHITE)
    rect(x, 23, x + 1, 24, WHITE)
rect(3, 10, 14, 21, NAVY)
rect(4, 11, 13, 20, TEAL)
rect(9, 12, 11, 14, YELLOW)          # the sun
for y in range(17, 21):               # the hills
    for x in range(4, 14):
        if y - 17 >= abs(x - 7) - 2:
            img[y][x] = GREEN

# The disc the video goes into.
cx, cy, r = 24.5, 16.5, 7.2
for y in range(H):
    for x in range(16, W):
        d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
        if d <= r:
            img[y][x] = BLUE if d > 5.5 else (AQUA if d > 2.2 else (WHITE if d > 1.2 else CLEAR))
        elif d <= r + 1:
            img[y][x] = NAVY

# The arrow from the film into the disc.
rect(13, 15, 19, 17, LIME)
for i in range(5):
    rect(20 + i, 12 + i, 20 + i, 20 - i, LIME)
for i in range(5):
    img[12 + i][19 + i] = GREEN
    img[20 - i][19 + i] = GREEN


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_file(name, size):
    rows = b""
    for y in range(size):
        src = [img[y * H // size][x * W // size] for x in range(size)]
        rows += b"\x00" + bytes((src[x] << 4) | src[x + 1] for x in range(0, size, 2))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
    png += chunk(b"tRNS", bytes([0]))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "wb") as f:
        f.write(png)


def svg_file(name):
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
             'shape-rendering="crispEdges">' % (W, H, W, H)]
    for y in range(H):
        x = 0
        while x < W:
            c, end = img[y][x], x + 1
            while end < W and img[y][end] == c:
                end += 1
            if c != CLEAR:
                parts.append('<rect x="%d" y="%d" width="%d" height="1" fill="#%02x%02x%02x"/>'
                             % ((x, y, end - x) + PALETTE[c]))
            x = end
    parts.append("</svg>\n")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "w") as f:
        f.write("\n".join(parts))


png_file("vantrel.png", 32)
for size in (16, 22, 24, 48, 64, 128, 256):
    png_file("vantrel-%d.png" % size, size)
svg_file("vantrel.svg")
