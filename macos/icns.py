#!/usr/bin/env python3
"""Writes the app's icon as an .icns file.

usage: icns.py WRITE_PICTURE OUTPUT

WRITE_PICTURE is the host's tonvira-write-picture, which draws the
application's icon at each size the Finder, the Dock and Login Items ask for;
nothing is scaled. An .icns file is the tag "icns" and its length, then
entries of a four-letter type, their length and their data, all lengths
big-endian and counting their own 8-byte heads.

The 16- and 32-pixel pictures, which non-Retina Finder lists and Login Items
draw, are the classic pairs an app bundle's icon is drawn from at those
sizes: 24-bit colour (is32, il32), each channel run-length coded, beside an
8-bit mask (s8mk, l8mk). Every larger picture, and those for two pixels a
point, is a PNG file (ic11 to ic10). The tool stores its PNG pixels
uncompressed, 4 MB at the largest size, so their data is deflated here; the
pixels stay the same.
"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

# (type, pixels, form), smallest first: "rgb" and "mask" make the pair of a size.
ENTRIES = [
    ("is32", 16, "rgb"), ("s8mk", 16, "mask"),  # 16 points
    ("ic11", 32, "png"),  # 16 points at two pixels a point
    ("il32", 32, "rgb"), ("l8mk", 32, "mask"),  # 32 points
    ("ic12", 64, "png"),
    ("ic07", 128, "png"), ("ic13", 256, "png"),  # 128 points
    ("ic08", 256, "png"), ("ic14", 512, "png"),  # 256 points
    ("ic09", 512, "png"), ("ic10", 1024, "png"),  # 512 points
]


def chunks_of(png):
    at, chunks = 8, []
    while at < len(png):
        (length,) = struct.unpack_from(">I", png, at)
        chunks.append((png[at + 4:at + 8], png[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def deflated(png):
    """The PNG file png with its image data compressed as far as zlib goes."""
    chunks = chunks_of(png)
    rows = zlib.compress(zlib.decompress(b"".join(b for kind, b in chunks if kind == b"IDAT")), 9)
    # The one image data chunk takes the place of the first.
    first = next(i for i, (kind, _) in enumerate(chunks) if kind == b"IDAT")
    chunks = chunks[:first] + [(b"IDAT", rows)] + [c for c in chunks[first:] if c[0] != b"IDAT"]
    out = png[:8]
    for kind, body in chunks:
        out += struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return out


def rgba_of(png, pixels):
    """The RGBA bytes of the tool's PNG file: 8-bit RGBA, every row unfiltered."""
    rows = zlib.decompress(b"".join(b for kind, b in chunks_of(png) if kind == b"IDAT"))
    stride = 1 + 4 * pixels
    if len(rows) != pixels * stride or any(rows[y * stride] for y in range(pixels)):
        raise ValueError(f"the {pixels}-pixel picture is not unfiltered RGBA")
    return b"".join(rows[y * stride + 1:(y + 1) * stride] for y in range(pixels))


def run_length(channel):
    """One channel coded as the icon format codes it: a byte n below 128 says
    that n + 1 bytes follow as they are, one of 128 or more that the next byte
    stands n - 125 times (3 to 130)."""
    out, literal, at = bytearray(), bytearray(), 0
    while at < len(channel):
        run = 1
        while at + run < len(channel) and run < 130 and channel[at + run] == channel[at]:
            run += 1
        if run >= 3:
            if literal:
                out += bytes([len(literal) - 1]) + literal
                literal = bytearray()
            out += bytes([run + 125, channel[at]])
            at += run
            continue
        literal.append(channel[at])
        at += 1
        if len(literal) == 128:
            out += bytes([127]) + literal
            literal = bytearray()
    if literal:
        out += bytes([len(literal) - 1]) + literal
    return bytes(out)


def entry_data(png, pixels, form):
    if form == "png":
        return deflated(png)
    rgba = rgba_of(png, pixels)
    if form == "mask":
        return rgba[3::4]
    # Red, green and blue each coded alone, runs never crossing from one to the next.
    return b"".join(run_length(rgba[c::4]) for c in range(3))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, output = sys.argv[1], pathlib.Path(sys.argv[2])
    body = b""
    with tempfile.TemporaryDirectory() as scratch:
        for kind, pixels, form in ENTRIES:
            picture = pathlib.Path(scratch) / f"{pixels}.png"
            if not picture.exists():
                subprocess.run([tool, str(picture), str(pixels)], check=True)
            data = entry_data(picture.read_bytes(), pixels, form)
            body += kind.encode() + struct.pack(">I", 8 + len(data)) + data
    output.write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
