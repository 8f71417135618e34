"""Test images of the layouts the package holds in parts (alpha beside the pixels, colour of
16-bit and float samples one component at a time, H x W x 1), and those parts taken apart as
plainly as possible, for the tests to apply reference.py's definitions to."""

from dataclasses import dataclass

import numpy as np

from images import make
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, RGB24


@dataclass(frozen=True)
class Layout:
    kind: str  # reference.py's kind of each part the operations see (of each component, as planes)
    colour: int  # components the operations see: 1 grey, 3 colour
    alpha: bool
    last_axis: bool = True  # H x W x C rather than H x W

    @property
    def planes(self):
        return self.colour == 3 and self.kind != RGB24

    @property
    def gray12(self):
        return {"gray12": True} if self.kind == GRAY12 else {}

    def make(self, height=17, width=23, seed=1, count=None):
        """An image of the layout (a stack of `count` of them), every component from its own seed."""
        if count is not None:
            return np.stack([self.make(height, width, seed + 100 * k) for k in range(count)])
        grey = GRAY8 if self.kind == RGB24 else self.kind
        if self.kind == RGB24:
            components = list(np.moveaxis(make(RGB24, height, width, seed), 2, 0))
        else:
            components = [make(grey, height, width, seed + k) for k in range(self.colour)]
        if self.alpha:
            components.append(make(grey, height, width, seed + 50))
        return np.stack(components, axis=2) if self.last_axis else components[0]

    def parts(self, img):
        """(index of the last axis, or None for the whole image; reference kind) of each image
        the library sees, one per component for colour held as planes."""
        if not self.last_axis:
            return [(None, self.kind)]
        if self.planes:
            return [(k, self.kind) for k in range(3)]
        return [(slice(0, 3), RGB24)] if self.colour == 3 else [(0, self.kind)]


LAYOUTS = {
    "rgba8": Layout(RGB24, 3, True),
    "grey8-alpha": Layout(GRAY8, 1, True),
    "grey16-alpha": Layout(GRAY16, 1, True),
    "float-alpha": Layout(FLOAT, 1, True),
    "rgb16": Layout(GRAY16, 3, False),
    "rgba16": Layout(GRAY16, 3, True),
    "rgb12": Layout(GRAY12, 3, False),
    "rgb-float": Layout(FLOAT, 3, False),
    "rgba-float": Layout(FLOAT, 3, True),
    "grey8-x1": Layout(GRAY8, 1, False),
    "bilevel-x1": Layout(BILEVEL, 1, False),
}


def part(img, index):
    return img if index is None else img[..., index]


def colour_range(img, layout):
    """One float range for all the colour samples of a float colour image: their minimum and
    maximum, NaN left out (None for the others, whose library image finds its own)."""
    if not (layout.planes and layout.kind == FLOAT):
        return None
    samples = img[..., :3]
    return float(np.nanmin(samples)), float(np.nanmax(samples))


def expected(img, layout, reference, flags=(1, 1, 1)):
    """The image with reference(part, kind, flags, float_range) applied to each part the
    operations see (colour held as planes: only to the components `flags` choose), alpha as it
    was."""
    out = img.copy()
    float_range = colour_range(img, layout)
    for k, (index, kind) in enumerate(layout.parts(img)):
        if layout.planes and not flags[k]:
            continue
        value = reference(part(img, index), kind, (1, 1, 1) if layout.planes else flags, float_range)
        if index is None:
            out = value
        else:
            out[..., index] = value
    return out
