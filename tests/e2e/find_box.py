#!/usr/bin/env python3
"""Finds a solid box of one colour in a raw RGB image (as ImageMagick writes
it with `convert IMAGE -depth 8 rgb:-`) and prints its centre "X Y":

  convert shot.png -depth 8 rgb:- | find_box.py WIDTH HEIGHT RRGGBB [MIN_RUN]

The box is made of the rows that hold a run of at least MIN_RUN (default 40)
pixels of exactly that colour; text of the same colour has no such runs. The
centre is the middle of those rows and of their longest run. Exit status 1
when there is no such row.
"""
import sys


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    colour = bytes.fromhex(sys.argv[3])
    min_run = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    data = sys.stdin.buffer.read()
    if len(data) < width * height * 3:
        print("short image", file=sys.stderr)
        return 2
    rows = []
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        best = (0, 0)
        run_start, run = 0, 0
        for x in range(width):
            if row[x * 3:x * 3 + 3] == colour:
                if run == 0:
                    run_start = x
                run += 1
                if run > best[1]:
                    best = (run_start, run)
            else:
                run = 0
        if best[1] >= min_run:
            rows.append((y, best))
    if not rows:
        return 1
    top, bottom = rows[0][0], rows[-1][0]
    start, run = max((r[1] for r in rows), key=lambda b: b[1])
    print(start + run // 2, (top + bottom) // 2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
