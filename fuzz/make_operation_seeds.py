#!/usr/bin/env python3
"""make_operation_seeds.py - writes the operations fuzzer's seed inputs: one per operation and pixel
type, with arguments in range, a 24 x 10 image and pseudo-random pixels, region, fault plan and
progress answers.
    fuzz/make_operation_seeds.py OUTPUT_FOLDER

The fuzzer decodes its first fields from the end of the input, one byte for a small range and two
for a wider one, most significant first; this mirrors that order: operation, five arguments (each
a "small value" flag and the value, -2..24), a full-width form's threshold, pixel type, width, height and the pixel byte count.
The rest is left to the random bytes, which the fuzzer reads as region, mapping, faults and
progress answers."""
import os
import random
import sys

OPERATIONS = [  # in the fuzzer's order, with arguments in range
    ("invert", [1, 0, 1, 0, 0]),
    ("posterize", [1, 1, 0, 3, 0]),
    ("lut-apply", [0, 0, 0, 0, 0]),
    ("hist-eq", [1, 0, 0, 0, 0]),
    ("sharpen", [4, 0, 0, 0, 0]),
    ("blur", [10, 0, 0, 0, 0]),
    ("filter", [13, 0, 0, 0, 0]),
    ("despeckle", [3, 20, 0, 0, 0]),
    ("pixelize", [1, 0, 1, 3, 2]),
    ("merge", [2, 0, 0, 0, 0]),
    ("despeckle-full", [5, 0, 0, 0, 0]),
    ("invert-full", [1, 0, 1, 0, 0]),
    ("posterize-full", [1, 1, 0, 11, 0]),
    ("pixelize-full", [1, 0, 1, 3, 2]),
    ("filter-full", [7, 0, 0, 0, 0]),
]
# After the arguments, TavDespeckleFull's threshold: quarters of a unit (choice 3), 20.25.
REAL_ARGUMENT = {"despeckle-full": [3, 81]}
TYPES = ["bilevel", "gray8", "pal8", "rgb24", "gray12", "float", "gray16", "type7"]
WIDTH, HEIGHT = 24, 10


def seed(op_index, args, real, pixel_type, rng):
    tail = [op_index]  # in the order the fuzzer takes them from the end
    for value in args:
        tail += [1, value + 2]
    tail += real
    tail.append(pixel_type)
    width = WIDTH - 1
    tail += [width >> 8, width & 0xFF]
    height_range = 300 * 40 // WIDTH + 1 - 1
    height = HEIGHT - 1
    tail += [height >> 8, height & 0xFF] if height_range > 255 else [height]
    pixel_bytes = 512
    tail += [pixel_bytes >> 8, pixel_bytes & 0xFF]
    body = bytes(rng.randrange(256) for _ in range(pixel_bytes + 160))
    return body + bytes(reversed(tail))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_operation_seeds.py OUTPUT_FOLDER")
    rng = random.Random(10)
    for op_index, (name, args) in enumerate(OPERATIONS):
        for pixel_type, type_name in enumerate(TYPES):
            path = os.path.join(sys.argv[1], f"{name}-{type_name}")
            with open(path, "wb") as out:
                out.write(seed(op_index, args, REAL_ARGUMENT.get(name, []), pixel_type, rng))


if __name__ == "__main__":
    main()
