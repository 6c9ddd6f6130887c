"""The square tonvira_picture_pick drew, read from a PPM on standard input:
which offered size its colour is and the side it was drawn at. The sides
offered are the arguments, in the program's order of colours."""
import sys

COLOURS = [(255, 0, 0), (0, 200, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255),
           (0, 255, 255), (255, 128, 0), (128, 0, 255)]


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    return int(fields[1]), int(fields[2]), data[at + 1:]


def main():
    sides = [int(s) for s in sys.argv[1:]]
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    boxes = {}
    for y in range(height):
        for x in range(width):
            p = pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]
            for index, colour in enumerate(COLOURS[:len(sides)]):
                if sum(abs(a - b) for a, b in zip(p, colour)) < 30:
                    box = boxes.setdefault(index, [x, y, x, y, 0])
                    box[0], box[1] = min(box[0], x), min(box[1], y)
                    box[2], box[3] = max(box[2], x), max(box[3], y)
                    box[4] += 1
    if not boxes:
        sys.exit(1)
    index, box = max(boxes.items(), key=lambda item: item[1][4])
    drawn_w, drawn_h = box[2] - box[0] + 1, box[3] - box[1] + 1
    taken = sides[index]
    print(f"took {taken}, drew {drawn_w}x{drawn_h}"
          + ("" if (drawn_w, drawn_h) == (taken, taken) else " (scaled)"))


main()
