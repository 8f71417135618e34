"""The package against the command-line tool on the same pixels, for the operations the tool
has, and the README's example as a user would run it."""

import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import tavenh
from images import assert_same, make
from layouts import LAYOUTS
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24

Image = pytest.importorskip("PIL.Image")
ROOT = Path(__file__).resolve().parents[2]


def tool():
    path = os.environ.get("TAVENH_TOOL") or ROOT / "build" / "tools" / "tavenh" / "tavenh"
    if not Path(path).is_file():
        pytest.skip("the command-line tool is not built (TAVENH_TOOL names it)")
    return str(path)


def to_picture(img, kind):
    if kind == PAL8:
        picture = Image.fromarray(img[0], mode="P")
        picture.putpalette(img[1].ravel().tolist())
        return picture
    if kind == BILEVEL:
        return Image.fromarray(img).convert("1")
    return Image.fromarray(img)


def from_picture(picture, kind):
    if kind == PAL8:
        return np.asarray(picture).copy(), np.array(picture.getpalette()[:768], np.uint8).reshape(256, 3)
    a = np.asarray(picture)
    return a.astype(np.uint16) if kind in (GRAY12, GRAY16) else a.copy()


@pytest.mark.parametrize(
    "kind, options, keywords",
    [
        (BILEVEL, ["--roi", "3,2,20,9"], {"roi": (3, 2, 20, 9)}),
        (GRAY8, [], {}),
        (PAL8, ["--channels", "r,b"], {"channels": "rb"}),
        (RGB24, ["--channels", "g", "--roi", "1,1,30,5"], {"channels": "g", "roi": (1, 1, 30, 5)}),
        (GRAY12, ["--gray12"], {"gray12": True}),
        (FLOAT, [], {}),
        (GRAY16, [], {}),
    ],
)
def test_invert_as_the_tool_does_it(tmp_path, kind, options, keywords):
    img = make(kind, 17, 37)
    if kind == FLOAT:
        img = np.round(img, 2)
    source, result = tmp_path / "in.tif", tmp_path / "out.tif"
    to_picture(img, kind).save(source)
    subprocess.run([tool(), "invert", "-q", *options, str(source), str(result)], check=True)
    with Image.open(result) as picture:
        expected = from_picture(picture, kind)
    assert_same(tavenh.invert(img, **keywords), expected)


def test_the_readme_example(tmp_path, monkeypatch):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## Python") :]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    Image.fromarray(make(RGB24, 40, 60)).save(tmp_path / "photo.png")
    monkeypatch.chdir(tmp_path)
    exec(compile(example, "README example", "exec"), {})
    with Image.open(tmp_path / "photo-sharp.png") as picture:
        sharpened = np.asarray(picture)
    assert_same(sharpened, tavenh.sharpen(make(RGB24, 40, 60), 5))


def write_pnm(path, img):
    """A binary PPM (P6) or PAM of RGB_ALPHA with 16-bit samples, big-endian as PNM stores them."""
    height, width, components = img.shape
    if components == 3:
        header = f"P6\n{width} {height}\n65535\n"
    else:
        header = f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
    path.write_bytes(header.encode() + img.astype(">u2").tobytes())


def read_pnm(path, shape):
    """The samples of a 16-bit PPM or PAM of `shape` (its header holds no comment)."""
    data = path.read_bytes()
    samples = np.frombuffer(data[len(data) - 2 * int(np.prod(shape)) :], ">u2")
    return samples.reshape(shape).astype(np.uint16)


# Colour of 16-bit samples and alpha through the tool and through the package: the same pixels.
@pytest.mark.parametrize(
    "layout, options, call",
    [
        ("rgb16", ["sharpen", "--strength", "8"], lambda i: tavenh.sharpen(i, 8)),
        ("rgb16", ["invert", "--channels", "g,b", "--roi", "2,3,20,9"], lambda i: tavenh.invert(i, "gb", roi=(2, 3, 20, 9))),
        ("rgba16", ["despeckle", "--threshold", "10"], lambda i: tavenh.despeckle(i, 3, 10)),
        ("rgba8", ["blur", "--strength", "9"], lambda i: tavenh.blur(i, 9)),
        ("grey8-alpha", ["filter", "--kind", "sobel"], lambda i: tavenh.filter(i, "sobel")),
    ],
    ids=["sharpen-rgb16", "invert-channels-rgb16", "despeckle-rgba16", "blur-rgba8", "sobel-grey8-alpha"],
)
def test_alpha_and_wide_colour_as_the_tool_does_them(tmp_path, layout, options, call):
    img = LAYOUTS[layout].make(17, 29, seed=20)
    wide = img.dtype == np.uint16
    suffix = (".ppm" if img.shape[2] == 3 else ".pam") if wide else ".png"
    source, result = tmp_path / f"in{suffix}", tmp_path / f"out{suffix}"
    if wide:
        write_pnm(source, img)
    else:
        Image.fromarray(img, mode="RGBA" if img.shape[2] == 4 else "LA").save(source)
    subprocess.run([tool(), *options[:1], "-q", *options[1:], str(source), str(result)], check=True)
    if wide:
        expected = read_pnm(result, img.shape)
    else:
        with Image.open(result) as picture:
            expected = np.asarray(picture)
    assert_same(call(img), expected)
