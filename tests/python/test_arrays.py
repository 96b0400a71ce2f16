"""Arrays and options the module refuses, with the messages and classes of its errors, and the
arrays it takes that are easy to read wrongly."""
import re

import numpy as np
import pytest

import lumivane
import pngfile
from conftest import pattern

GOOD = pattern(6, 8, 8, 1)

BAD_ARRAYS = {
    "three channels": (np.zeros((6, 8, 3), np.uint8), "shape (6, 8, 3)"),
    "two axes": (np.zeros((6, 32), np.uint8), "height x width x 4"),
    "float samples": (np.zeros((6, 8, 4), np.float32), "dtype float32"),
    "signed samples": (np.zeros((6, 8, 4), np.int16), "dtype int16"),
    "byte-swapped uint16": (np.zeros((6, 8, 4), ">u2"), "native byte order"),
    "strided view": (pattern(6, 16, 8, 2)[:, ::2], "not C-contiguous"),
    "Fortran order": (np.asfortranarray(pattern(6, 8, 8, 3)), "not C-contiguous"),
    "no rows": (np.zeros((0, 8, 4), np.uint8), "empty"),
    "too wide": (np.zeros((1, 32769, 4), np.uint8), "32768 pixels a side"),
    "a list": (GOOD.tolist(), "a list; a picture is a NumPy array"),
}


@pytest.mark.parametrize("array, message", BAD_ARRAYS.values(), ids=BAD_ARRAYS.keys())
def test_bad_arrays_are_refused_with_what_is_wrong(effect, array, message):
    with pytest.raises(lumivane.RequestError, match="^own: .*" + re.escape(message)):
        effect.render(array, GOOD)


@pytest.mark.parametrize("place", ["reveal", "gradient"])
def test_a_bad_layer_is_named(effect, place):
    with pytest.raises(ValueError, match=f"^{place}: .*dtype float64"):
        effect.render(GOOD, **{place: np.zeros((6, 8, 4))})


def test_an_unaligned_or_read_only_array_reads_as_its_copy(effect):
    picture = pattern(6, 8, 16, 4)
    buffer = bytearray(picture.nbytes + 1)
    unaligned = np.frombuffer(buffer, np.uint16, offset=1, count=picture.size).reshape(6, 8, 4)
    unaligned[...] = picture
    unaligned.flags.writeable = False
    assert not unaligned.flags.aligned
    options = dict(gradient="noise:8,2", completion=0, depth=16)
    np.testing.assert_array_equal(effect.render(unaligned, **options),
                                  effect.render(picture, **options))


BAD_OPTIONS = {
    "slider out of range": (dict(softness=500), r'keyword softness: "Softness" 500 is out of range'),
    "slider in a dict": (dict(sliders={"Displacement Amount": -1}),
                         r'sliders\["Displacement Amount"\]: .* out of range'),
    "unknown slider": (dict(sharpness=3), r'no parameter named "sharpness"; its sliders are'),
    "slider not a number": (dict(softness="12"), "keyword softness takes a number, not a str"),
    "completion out of range": (dict(completion=150), "150 is out of range"),
    "not a generator": (dict(gradient="waves:3"), "^gradient: unknown gradient generator"),
    "generator for the reveal": (dict(reveal="noise:8"), '^reveal takes a picture, None or "none"'),
    "levels reversed": (dict(levels=(0.9, 0.1)), "^levels: black and white points"),
    "levels as text": (dict(levels="0,1"), r"^levels takes \(black, white\)"),
    "unknown fit": (dict(fit="squash"), '^fit takes "stretch"'),
    "invert not a flag": (dict(invert="yes"), "^invert takes True or False"),
    "unknown quality": (dict(quality="best"), '^quality takes "high" or "standard"'),
    "resolution 5": (dict(resolution=5), "^resolution takes a whole number from 1 to 4"),
    "resolution name": (dict(resolution="tenth"), '^resolution takes 1 to 4 or "full"'),
    "depth 12": (dict(depth=12), "^depth takes 8, 16 or None"),
    "threads negative": (dict(threads=-1), "^threads takes a whole number from 0 to 1024"),
    "threads a float": (dict(threads=2.0), "not a float"),
    "aspect zero": (dict(pixel_aspect=(0, 1)), "numerator takes a whole number from 1"),
}


@pytest.mark.parametrize("options, message", BAD_OPTIONS.values(), ids=BAD_OPTIONS.keys())
def test_bad_options_are_refused_with_what_is_wrong(effect, options, message):
    with pytest.raises(lumivane.RequestError, match=message) as caught:
        effect.render(GOOD, **{"reveal": GOOD, **options})
    assert isinstance(caught.value, lumivane.Error) and isinstance(caught.value, ValueError)


BAD_SEQUENCES = {
    "no frames": (dict(frames=0), "^frames takes a whole number from 1 to 1000000"),
    "unknown easing": (dict(frames=3, easing="bounce"), '^easing takes "linear"'),
    "hold without a hold easing": (dict(frames=5, hold=1), "^hold goes with the easing"),
    "hold too long": (dict(frames=5, easing="hold-start", hold=4),
                      "^hold 4 leaves no frame step to move in"),
    "start out of range": (dict(frames=3, start=-5), r'^start: "Completion" -5 is out of range'),
}


@pytest.mark.parametrize("options, message", BAD_SEQUENCES.values(), ids=BAD_SEQUENCES.keys())
def test_bad_sequences_are_refused_before_a_frame(effect, options, message):
    with pytest.raises(lumivane.RequestError, match=message):
        effect.sequence(GOOD, GOOD, **options)


def test_failures_are_runtime_errors(tmp_path):
    with pytest.raises(lumivane.FailureError, match="cannot load the effect module") as caught:
        lumivane.Effect(tmp_path / "missing.so")
    assert isinstance(caught.value, RuntimeError) and isinstance(caught.value, lumivane.Error)
    with pytest.raises(lumivane.FailureError, match="missing.png"):
        lumivane.read_png(tmp_path / "missing.png")


@pytest.mark.parametrize("bits", [8, 16])
def test_png_files_hold_the_array(tmp_path, bits):
    picture = pattern(5, 7, bits, 5)
    lumivane.write_png(tmp_path / "a.png", picture)
    np.testing.assert_array_equal(pngfile.read(tmp_path / "a.png"), picture)
    pngfile.write(tmp_path / "b.png", picture)
    read = lumivane.read_png(tmp_path / "b.png")
    assert read.dtype == picture.dtype
    np.testing.assert_array_equal(read, picture)
    with pytest.raises(lumivane.FailureError):
        lumivane.write_png(tmp_path / "a.png", picture)  # kept without overwrite=True
