#!/usr/bin/env python3
"""Writes the app's icon, the "on" status picture, as an .icns file.

usage: icns.py WRITE_PICTURE OUTPUT

WRITE_PICTURE is the host's tonvira-write-picture, which draws the picture at
each size the Finder, the Dock and Login Items ask for; nothing is scaled.
An .icns file is the tag "icns" and its length, then entries of a four-letter
type, their length and their data, all lengths big-endian and counting their
own 8-byte heads. Each entry here holds a PNG file, and the types are those
of the ten pictures of an icon set (16, 32, 128, 256 and 512 points, at one
and two pixels a point). The tool stores its pixels uncompressed, 4 MB at
the largest size, so their data is deflated here; the pixels stay the same.
"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

# (type, pixels), smallest first.
ENTRIES = [
    ("icp4", 16), ("ic11", 32),  # 16 points, and at two pixels a point
    ("icp5", 32), ("ic12", 64),  # 32 points
    ("ic07", 128), ("ic13", 256),  # 128 points
    ("ic08", 256), ("ic14", 512),  # 256 points
    ("ic09", 512), ("ic10", 1024),  # 512 points
]


def deflated(png):
    """The PNG file png with its image data compressed as far as zlib goes."""
    at, chunks = 8, []
    while at < len(png):
        (length,) = struct.unpack_from(">I", png, at)
        chunks.append((png[at + 4:at + 8], png[at + 8:at + 8 + length]))
        at += 12 + length
    rows = zlib.compress(zlib.decompress(b"".join(b for kind, b in chunks if kind == b"IDAT")), 9)
    # The one image data chunk takes the place of the first.
    first = next(i for i, (kind, _) in enumerate(chunks) if kind == b"IDAT")
    chunks = chunks[:first] + [(b"IDAT", rows)] + [c for c in chunks[first:] if c[0] != b"IDAT"]
    out = png[:8]
    for kind, body in chunks:
        out += struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, output = sys.argv[1], pathlib.Path(sys.argv[2])
    body = b""
    with tempfile.TemporaryDirectory() as scratch:
        for kind, pixels in ENTRIES:
            picture = pathlib.Path(scratch) / f"{pixels}.png"
            if not picture.exists():
                subprocess.run([tool, str(picture), str(pixels)], check=True)
            data = deflated(picture.read_bytes())
            body += kind.encode() + struct.pack(">I", 8 + len(data)) + data
    output.write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
