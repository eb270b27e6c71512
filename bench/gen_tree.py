#!/usr/bin/env python3
"""Writes a deterministic tree of outlines, as a user's folder of notes:
COUNT outlines of 4 to 32 KiB, one of BIG_BYTES (1 MiB) in every BIG_EVERY
(40), spread over FOLDERS folders two levels deep, with a few other files
beside them.

usage: gen_tree.py ROOT [COUNT [FOLDERS [SEED [BIG_EVERY [BIG_BYTES]]]]]
"""
import os
import random
import sys

WORDS = (b"note plan review draft meeting budget garden letter chapter idea "
         b"project summary list follow up call reply archive travel recipe").split()


def outline(rng, size):
    lines = [b"Title of the outline\r\n"]
    total = len(lines[0])
    while total < size:
        indent = b" " * rng.randrange(1, 7) if rng.random() < 0.3 else b""
        words = b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 16)))
        line = indent + words + b"\r\n"
        lines.append(line)
        total += len(line)
    return b"".join(lines)[:size]


def main():
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    big_every = int(sys.argv[5]) if len(sys.argv) > 5 else 40
    big_bytes = int(sys.argv[6]) if len(sys.argv) > 6 else 1 << 20
    for i in range(count):
        folder = os.path.join(root, f"year{i % folders // 20}", f"topic{i % folders}")
        os.makedirs(folder, exist_ok=True)
        size = big_bytes if i % big_every == big_every - 1 else rng.randrange(4 << 10, 32 << 10)
        with open(os.path.join(folder, f"outline{i}.fil"), "wb") as out:
            out.write(outline(rng, size))
        if i % folders == 0:
            with open(os.path.join(folder, "index.txt"), "wb") as out:
                out.write(b"not an outline\n")


main()
