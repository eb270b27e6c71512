#!/usr/bin/env python3
"""Writes a realistic, deterministic Quorvane outline of a given size.

About 30% of the lines are headings indented 1 to 6 spaces, the rest are
text lines of 10 to 100 bytes; every line ends in CR LF. The same seed and
size always give the same bytes.

usage: gen_outline.py SIZE_BYTES OUTPUT [SEED]
"""
import random
import sys

WORDS = (b"note plan review draft meeting budget garden letter chapter idea "
         b"project summary list follow up call reply archive travel recipe "
         b"the a of and to in for with on at by from about").split()


def sentence(rng, length):
    words = []
    size = 0
    while size < length:
        word = rng.choice(WORDS)
        words.append(word)
        size += len(word) + 1
    return b" ".join(words)[:length]


def main():
    size = int(sys.argv[1])
    path = sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    written = 0
    with open(path, "wb") as out:
        title = b"Archive of notes\r\n"
        out.write(title)
        written += len(title)
        batch = []
        while written < size:
            if rng.random() < 0.3:
                line = b" " * rng.randint(1, 6) + sentence(rng, rng.randint(5, 40)).capitalize()
            else:
                line = sentence(rng, rng.randint(10, 100)).capitalize()
            line += b"\r\n"
            line = line[: size - written] if written + len(line) > size else line
            batch.append(line)
            written += len(line)
            if len(batch) >= 4096:
                out.write(b"".join(batch))
                batch.clear()
        out.write(b"".join(batch))


if __name__ == "__main__":
    main()
