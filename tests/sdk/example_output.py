#!/usr/bin/env python3
"""The console text each C example must write, computed here again from what the example's
comment says it does (not from its code): mandelbrot's count and checksum, life's populations,
hello's lines; cbench's comes from sdk/examples/cbench.py. Usage: example_output.py NAME"""
import sys


def mandelbrot():
    width, height, max_iterations, one = 320, 240, 48, 1 << 12
    left, top, step = -2 * one - one // 4, -(one + one // 8), (3 * one) // width

    def iterations(cr, ci):
        zr = zi = 0
        for n in range(max_iterations):
            rr, ii = (zr * zr) >> 12, (zi * zi) >> 12
            if rr + ii > 4 * one:
                return n
            zr, zi = rr - ii + cr, ((zr * zi) >> 11) + ci
        return max_iterations

    inside = checksum = 0
    for y in range(height):
        for x in range(width):
            n = iterations(left + x * step, top + y * step)
            inside += n == max_iterations
            checksum = (checksum + n * (y * width + x + 1)) & 0xFFFFFFFF
    return "mandelbrot: %d of %d points inside, checksum %08x\n" % (inside, width * height, checksum)


def life():
    columns, rows = 80, 60
    seed, field = 1, []
    for r in range(rows):
        row = []
        for c in range(columns):
            seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
            row.append((seed >> 16) & 1)
        field.append(row)
    for r, line in enumerate(((0, 1, 0), (0, 0, 1), (1, 1, 1))):
        field[1 + r][1:4] = list(line)
    text = ""
    for g in range(1, 65):
        new = [[0] * columns for _ in range(rows)]
        for r in range(rows):
            for c in range(columns):
                n = sum(field[(r + dr) % rows][(c + dc) % columns]
                        for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc)
                new[r][c] = int(n == 3 or (n == 2 and field[r][c] == 1))
        field = new
        if g % 16 == 0:
            text += "life: generation %d, population %d\n" % (g, sum(map(sum, field)))
    return text


def hello():
    return "Hello from C on Pelko64!\n%d + %d = %d\n" % (40, 2, 42)


sys.stdout.write({"mandelbrot": mandelbrot, "life": life, "hello": hello}[sys.argv[1]]())
