#!/usr/bin/env python3
"""Writes an outline of one extreme shape, for timing the converter on it.

Shapes: one_char (x CR LF lines), empty (CR LF only), deep_heading (a
level-12 heading every other line), two_digit (headings of levels 10 to 99), long_lines (1000-byte lines), lf_only (LF-ended lines, so
one long line to the converter), deep_indent (1000-space indents).

usage: gen_shape.py SHAPE SIZE_BYTES OUTPUT
"""
import sys

WORDS = b"the plan for the garden and the notes of the meeting about the budget "


def unit(shape):
    if shape == "one_char":
        return b"x\r\n"
    if shape == "empty":
        return b"\r\n"
    if shape == "deep_heading":
        return b" " * 12 + b"deep heading text\r\nsome text\r\n"
    if shape == "two_digit":
        return b"".join(b" " * level + b"Heading\r\n" for level in range(10, 100))
    if shape == "long_lines":
        return (WORDS * 15)[:1000] + b"\r\n"
    if shape == "lf_only":
        return b"".join(WORDS[: 20 + n] + b"\n" for n in range(40))
    if shape == "deep_indent":
        return b" " * 1000 + b"Deep heading\r\n"
    raise SystemExit(f"unknown shape {shape}")


def main():
    shape, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    piece = unit(shape)
    block = piece * max(1, (1 << 20) // len(piece))
    with open(path, "wb") as out:
        written = 0
        while written < size:
            chunk = block[: size - written]
            out.write(chunk)
            written += len(chunk)


if __name__ == "__main__":
    main()
