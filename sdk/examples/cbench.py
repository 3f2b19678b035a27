#!/usr/bin/env python3
"""The results cbench.c must arrive at, computed here independently of the C code: the same four
kernels written again in Python (the CRC by zlib). Usage: cbench.py ITERATIONS; prints the four
checksums as cbench.c prints them."""
import sys
import zlib

M = 0xFFFFFFFF


def lcg(x):
    return (x * 1664525 + 1013904223) & M


def list_kernel(i):
    x, values = i + 1, []
    for _ in range(64):
        x = lcg(x)
        values.append(x >> 16)
    values.sort()
    return sum((p + 1) * v for p, v in enumerate(values)) & M


def state_kernel(i):
    x, text = i + 7, []
    for _ in range(256):
        x = lcg(x)
        text.append("ab1 9_,."[(x >> 24) % 8])
    words = numbers = separators = 0
    state = "space"
    for c in text:
        kind = "letter" if c in "ab_" else "digit" if c in "19" else "separator"
        if kind == "separator":
            separators += 1
            state = "space"
        elif state == "space":
            state = "word" if kind == "letter" else "number"
            if state == "word":
                words += 1
            else:
                numbers += 1
        # in a word, digits and letters continue it; in a number, a letter starts a word
        elif state == "number" and kind == "letter":
            state = "word"
            words += 1
    return (words * 65536 + numbers * 256 + separators) & M


def matrix_kernel(i):
    n = 16
    a = [[(r * 16 + c + i) % 17 - 8 for c in range(n)] for r in range(n)]
    b = [[(r + 2 * c + i) % 13 - 6 for c in range(n)] for r in range(n)]
    total = 0
    for r in range(n):
        for c in range(n):
            total += (r + 1) * sum(a[r][k] * b[k][c] for k in range(n))
    return total & M


def crc_kernel(i):
    return zlib.crc32(bytes((k * 7 + i) & 255 for k in range(1024)))


def main():
    iterations = int(sys.argv[1])
    acc = [0, 0, 0, 0]
    for i in range(iterations):
        for j, kernel in enumerate((list_kernel, state_kernel, matrix_kernel, crc_kernel)):
            acc[j] = (acc[j] * 31 + kernel(i)) & M
    print("cbench: list %08x state %08x matrix %08x crc %08x" % tuple(acc))


main()
