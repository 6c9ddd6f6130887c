#!/usr/bin/python3
"""Reads a screenshot of a panel (a binary PPM on standard input) and says how
the status item's glyph stands out in it.

  panel_shot.py figure [TRAY]          the glyph's contrast, as
                                       "RATIO (panel #RRGGBB, N pixels: light
                                       tone RATIO xN, dark tone RATIO xN)"
  panel_shot.py sides PICTURE TRAY     "glyph #RRGGBB TONE, text #RRGGBB TONE,
                                       SIDE": which side of the panel the
                                       glyph's colour and the clock's are on
  panel_shot.py where TRAY             "X Y": the middle of the glyph
  panel_shot.py fill TRAY              "RATIO (fill #RRGGBB in N of M pixels,
                                       panel #RRGGBB)": the contrast of the
                                       glyph's own fill, within its black or
                                       white edge, with the panel
  panel_shot.py changed BEFORE AFTER   "LEFT TOP RIGHT BOTTOM": the leftmost
                                       part of the right half of the screenshot
                                       AFTER (a PPM file, as BEFORE is) that
                                       differs from BEFORE, 20 pixels or more

The glyph is in the first TRAY columns (all of them when TRAY is not given);
a clock's text somewhere to the right of them.
"""
import statistics
import sys
from collections import Counter


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]) if fields else data[at:end])
        at = end
    at += 1
    width, height = fields[1], fields[2]
    return width, height, [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(width * height)]


def luminance(colour):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a) + 0.05, luminance(b) + 0.05), reverse=True)
    return high / low


def parts_of(points):
    """The points in parts that touch, each point's eight neighbours counted."""
    left, parts = set(points), []
    while left:
        todo, part = [left.pop()], []
        while todo:
            x, y = todo.pop()
            part.append((x, y))
            for n in ((x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                if n in left:
                    left.remove(n)
                    todo.append(n)
        parts.append(part)
    return parts


def changed(before, after):
    width, height, a = read_ppm(before)
    if (width, height) != read_ppm(after)[:2]:
        return None
    b = read_ppm(after)[2]
    points = [(i % width, i // width) for i in range(width * height)
              if i % width >= width // 2 and a[i] != b[i]]
    parts = [part for part in parts_of(points) if len(part) >= 20]
    if not parts:
        return None
    part = min(parts, key=lambda p: min(x for x, _ in p))
    xs, ys = [x for x, _ in part], [y for _, y in part]
    return min(xs), min(ys), max(xs), max(ys)


def glyph_only(points):
    # The glyph and its edge are one or two blobs; the grip of a panel or a
    # sliver of a neighbour in the same columns are small ones, left out.
    parts = parts_of(points)
    most = max((len(part) for part in parts), default=0)
    return [at for part in parts if len(part) * 4 >= most for at in part]


class Shot:
    def __init__(self, data, tray):
        self.width, self.height, self.pixels = read_ppm(data)
        self.tray = min(tray or self.width, self.width)
        # A whole panel may be a gradient from top to bottom: each row has
        # its own colour. A tray alone is too narrow to tell its rows from
        # the glyph.
        if self.tray < self.width:
            self.rows = [Counter(self.pixels[y * self.width:(y + 1) * self.width])
                         .most_common(1)[0][0] for y in range(self.height)]
        else:
            self.rows = [Counter(self.pixels).most_common(1)[0][0]] * self.height
        self.panel = Counter(self.rows).most_common(1)[0][0]
        self.glyph = glyph_only([(x, y) for y in range(self.height) for x in range(self.tray)
                                 if self.off(x, y)])

    def pixel(self, x, y):
        return self.pixels[y * self.width + x]

    def off(self, x, y):
        return max(abs(a - b) for a, b in zip(self.pixel(x, y), self.rows[y])) > 16

    def lighter(self, at):
        return luminance(self.pixel(*at)) > luminance(self.rows[at[1]])


def figure(shot):
    """The larger of the two tones' median contrast with the panel, counting
    a tone only when it holds at least a fifth of the glyph's pixels."""
    tones = {"light": [at for at in shot.glyph if shot.lighter(at)],
             "dark": [at for at in shot.glyph if not shot.lighter(at)]}
    figures = {name: statistics.median(contrast(shot.pixel(*at), shot.rows[at[1]]) for at in tone)
               if tone else 1.0 for name, tone in tones.items()}
    counted = [figures[name] for name, tone in tones.items()
               if len(tone) * 5 >= len(shot.glyph) > 0]
    return (f"{max(counted, default=1.0):.2f} (panel #{bytes(shot.panel).hex()},"
            f" {len(shot.glyph)} pixels: light tone {figures['light']:.2f} x{len(tones['light'])},"
            f" dark tone {figures['dark']:.2f} x{len(tones['dark'])})")


def inside(shot, picture):
    """Where the glyph's own colour is, inside it away from its edge: in the
    middle of every picture but Paused, and in Paused within its left bar."""
    xs, ys = [x for x, _ in shot.glyph], [y for _, y in shot.glyph]
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    cx, cy = (left + right) / 2, (top + bottom) / 2
    if picture == "paused":
        cx -= 0.115 * (right - left + 1)
    samples = [(int(round(cx + dx)), int(round(cy + dy))) for dx in (-0.5, 0.5)
               for dy in (-0.5, 0.5)]
    mark = statistics.median(luminance(shot.pixel(*at)) for at in samples)
    return min(samples, key=lambda at: abs(luminance(shot.pixel(*at)) - mark))


def fill(shot):
    """The glyph's fill, where nothing says the panel's colour, and its
    contrast with the panel: the colour most of its pixels have, leaving out
    its edge, which is black or white (the rims, where glyph and edge blend
    into the panel, are of many colours). A glyph filled black or white has
    no fill by this measure, as it is to have none of those."""
    inside = [at for at in shot.glyph if shot.pixel(*at) not in ((0, 0, 0), (255, 255, 255))]
    if not inside:
        return "1.00 (no fill)"
    counts = Counter(shot.pixel(*at) for at in inside)
    rows = {}
    for x, y in inside:
        rows.setdefault(shot.pixel(x, y), y)
    # Of colours as common as each other, the one that stands out least.
    colour, count = min(counts.items(),
                        key=lambda item: (-item[1], contrast(item[0], shot.rows[rows[item[0]]])))
    y = rows[colour]
    return (f"{contrast(colour, shot.rows[y]):.2f} (fill #{bytes(colour).hex()} in"
            f" {count} of {len(shot.glyph)} pixels, panel #{bytes(shot.rows[y]).hex()})")


def sides(shot, picture):
    """The glyph's own colour, sampled inside it, and the clock's text
    colour, its pixel farthest from the panel."""
    text = [(x, y) for y in range(shot.height) for x in range(shot.tray, shot.width)
            if shot.off(x, y)]
    if not shot.glyph or not text:
        return "no glyph" if not shot.glyph else "no text"
    glyph_at = inside(shot, picture)
    text_at = max(text, key=lambda at: abs(luminance(shot.pixel(*at))
                                           - luminance(shot.rows[at[1]])))
    def tone(at):
        return "light" if shot.lighter(at) else "dark"
    same = "same side" if tone(glyph_at) == tone(text_at) else "OTHER SIDE"
    return (f"glyph #{bytes(shot.pixel(*glyph_at)).hex()} {tone(glyph_at)},"
            f" text #{bytes(shot.pixel(*text_at)).hex()} {tone(text_at)}, {same}")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "changed":
        with open(sys.argv[2], "rb") as before, open(sys.argv[3], "rb") as after:
            box = changed(before.read(), after.read())
        if not box:
            sys.exit("nothing changed")
        print(*box)
        return
    data = sys.stdin.buffer.read()
    if len(sys.argv) in (2, 3) and sys.argv[1] == "figure":
        print(figure(Shot(data, int(sys.argv[2]) if len(sys.argv) == 3 else 0)))
    elif len(sys.argv) == 4 and sys.argv[1] == "sides":
        print(sides(Shot(data, int(sys.argv[3])), sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "where":
        glyph = Shot(data, int(sys.argv[2])).glyph
        if not glyph:
            sys.exit("no glyph")
        xs, ys = [x for x, _ in glyph], [y for _, y in glyph]
        print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
    elif len(sys.argv) == 3 and sys.argv[1] == "fill":
        print(fill(Shot(data, int(sys.argv[2]))))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
