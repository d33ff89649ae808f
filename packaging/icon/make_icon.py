#!/usr/bin/env python3
"""Draws ostrel.ico, the icon both programs carry (and the Settings entry
shows): a teal ring on a transparent ground, at 16, 32 and 48 pixels, each
as a 32-bit image with its alpha channel and the 1-bit mask Windows still
reads. Drawn from arithmetic alone (every pixel's coverage is the share of
its 8 x 8 sample points inside the ring), so the same script always writes
the same bytes; the result is committed beside it.

    make_icon.py            writes ostrel.ico beside this script
    make_icon.py --check    fails when ostrel.ico is not what it would write
"""

import os
import struct
import sys

ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ostrel.ico")
SIZES = (16, 32, 48)
COLOUR = (0x1F, 0x8A, 0x8A)  # teal, as red, green, blue
OUTER, INNER = 0.46, 0.26  # the ring's radii, as shares of the image's side
SAMPLES = 8  # per pixel and axis


def coverage(size, x, y):
    """The share of pixel (x, y) inside the ring, from 0 to 255."""
    inside = 0
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            dx = (x + (i + 0.5) / SAMPLES) / size - 0.5
            dy = (y + (j + 0.5) / SAMPLES) / size - 0.5
            if INNER * INNER <= dx * dx + dy * dy <= OUTER * OUTER:
                inside += 1
    return round(255 * inside / (SAMPLES * SAMPLES))


def image(size):
    """One icon image: BITMAPINFOHEADER (height doubled for the mask), the
    BGRA pixels bottom-up, then the AND mask, each row padded to 4 bytes."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels, mask = b"", b""
    mask_row_bytes = (size + 31) // 32 * 4
    for y in reversed(range(size)):
        bits = 0
        for x in range(size):
            alpha = coverage(size, x, y)
            red, green, blue = COLOUR
            pixels += bytes((blue, green, red, alpha))
            if alpha == 0:
                bits |= 1 << (mask_row_bytes * 8 - 1 - x)
        mask += bits.to_bytes(mask_row_bytes, "big")
    return header + pixels + mask


def icon():
    images = [image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    data = icon()
    if sys.argv[1:] == ["--check"]:
        with open(ICON, "rb") as f:
            if f.read() != data:
                sys.exit("%s is not what %s draws: run it and commit the result" % (ICON, os.path.basename(__file__)))
        return
    with open(ICON, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
