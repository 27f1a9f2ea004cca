#!/usr/bin/env python3
"""Writes the input of the archives in matrix/ into the directory given (default: input)."""
import os
import random
import sys

WORDS = ("archive header level method dictionary window match literal length offset tree "
         "table code stream block entry name size time").split()


def prose(size, seed):
    rng = random.Random(seed)
    text, line = "", []
    while len(text) < size:
        line.append(rng.choice(WORDS))
        if len(line) >= rng.randint(6, 12):
            text += " ".join(line) + ".\n"
            line = []
    return text


def write(root, name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "input"
    write(root, "readme.txt", prose(3000, 1).encode())
    write(root, "docs/notes.txt", prose(700, 2).encode())
    write(root, "docs/deep/more.txt", prose(200, 3).encode())
    write(root, "empty.txt", b"")
    rng = random.Random(13)
    write(root, "data.bin", bytes(rng.getrandbits(8) if i % 4 else i & 0xFF for i in range(5000)))
    rng = random.Random(7)
    r1 = bytes(rng.getrandbits(8) for _ in range(4096))
    r2 = bytes(rng.getrandbits(8) for _ in range(4096))
    # r1 comes again 9 KiB on (past the 8 KiB of -lh5-), r2 34 KiB on (past the 32 KiB of
    # -lh6-); the whole is past the 64 KiB of -lh7-.
    far = (r1 + prose(5 * 1024, 11).encode()[:5 * 1024] + r1 + r2
           + prose(30 * 1024, 12).encode()[:30 * 1024] + r2
           + prose(20 * 1024, 13).encode()[:20 * 1024])
    write(root, "far.bin", far)


main()
