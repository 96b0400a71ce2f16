"""Frames from arrays: the ends of the range, and frames and sequences equal to the tool's."""
import numpy as np
import pytest

import lumivane
from conftest import at_world_precision, pattern


@pytest.mark.parametrize("bits", [8, 16])
def test_the_ends_give_the_layers_unchanged(effect, bits):
    own, reveal = pattern(23, 37, bits, 1), pattern(23, 37, bits, 2)
    options = dict(gradient="noise:64,7", softness=8, displacement_amount=30)
    start = effect.render(own, reveal, completion=0, **options)
    end = effect.render(own, reveal, completion=100, **options)
    assert start.dtype == own.dtype and start.shape == own.shape
    np.testing.assert_array_equal(start, at_world_precision(own))
    np.testing.assert_array_equal(end, at_world_precision(reveal))


# Each case: the module's keywords and the tool's options for the same frame. The gradient is
# "noise:64,7" unless a case gives a gradient picture (g.png, of another size than the frame).
CASES = {
    "8 bits": (8, dict(completion=40, softness=12), ["-c", 40, "-s", 12]),
    "16 bits": (16, dict(completion=40, sliders={"Softness": 12}), ["-c", 40, "-s", 12]),
    "shaped gradient": (
        8,
        dict(completion=55, displacement_amount=40, fit="fill", invert=True, equalize=True,
             levels=(0.1, 0.9, 1.4)),
        ["-c", 55, "-d", 40, "--gradient-fit", "fill", "--gradient-invert", "--gradient-equalize",
         "--gradient-levels", "0.1,0.9,1.4"]),
    "render settings": (
        8,
        dict(completion=30, resolution="half", quality="standard", depth=16,
             pixel_aspect=(10, 11), threads=2),
        ["-c", 30, "--resolution", "half", "--quality", "standard", "--depth", 16,
         "--pixel-aspect", "10/11", "--threads", 2]),
    "no reveal layer": (8, dict(completion=50, reveal="none"), ["-c", 50, "--reveal", "none"]),
}


@pytest.mark.parametrize("bits, keywords, options", CASES.values(), ids=CASES.keys())
def test_a_frame_equals_the_tools(effect, tool, bits, keywords, options):
    own, reveal = pattern(48, 64, bits, 3), pattern(48, 64, bits, 4)
    keywords = dict(keywords)
    layers = ["-i", tool.file("a.png", own)]
    if keywords.get("reveal") == "none":
        layers += ["--reveal", "none"]
    else:
        keywords["reveal"] = reveal
        layers += ["--reveal", tool.file("b.png", reveal)]
    if "fit" in keywords:
        gradient = pattern(30, 20, 16, 5)
        keywords["gradient"] = gradient
        layers += ["--gradient", tool.file("g.png", gradient)]
    else:
        keywords["gradient"] = "noise:64,7"
        layers += ["--gradient-gen", "noise:64,7"]
    tool.render(*layers, *options)
    frame = effect.render(own, **keywords)
    expected = tool.read()
    assert frame.dtype == expected.dtype
    np.testing.assert_array_equal(frame, expected)


def test_a_sequence_equals_the_tools(effect, tool):
    own, reveal = pattern(24, 32, 8, 6), pattern(24, 32, 8, 7)
    timing = dict(frames=5, start=10, end=90, easing="hold-end", hold=1)
    sequence = effect.sequence(own, reveal, "linear:30", softness=20, **timing)
    tool.render("-i", tool.file("a.png", own), "--reveal", tool.file("b.png", reveal),
                "--gradient-gen", "linear:30", "-s", 20, "-n", 5, "--from", 10, "--to", 90,
                "--easing", "hold-end", "--hold", 1, output="f_%d.png")
    assert len(sequence) == 5
    assert [sequence.completion_at(n) for n in (1, 5)] == pytest.approx([10, 90], abs=1e-4)
    frames = list(sequence)
    assert len(frames) == 5
    for number, frame in enumerate(frames, 1):
        np.testing.assert_array_equal(frame, tool.read(f"f_{number}.png"), err_msg=str(number))
    # hold-end: the last step is still.
    np.testing.assert_array_equal(frames[3], frames[4])
    assert next(sequence, None) is None


def test_a_generated_gradient_is_the_picture_make_gradient_gives(effect):
    own, reveal = pattern(40, 50, 16, 8), pattern(40, 50, 16, 9)
    gradient = lumivane.make_gradient("radial:0.3,0.6", 50, 40, bits=16)
    assert gradient.shape == (40, 50, 4) and gradient.dtype == np.uint16
    generated = effect.render(own, reveal, "radial:0.3,0.6", completion=45)
    np.testing.assert_array_equal(generated, effect.render(own, reveal, gradient, completion=45))
