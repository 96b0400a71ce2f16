"""What the module's tests share: the effect, pictures, and the lumivane tool to compare with."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import lumivane
import pngfile


@pytest.fixture(scope="session")
def effect():
    return lumivane.Effect()


def pattern(height, width, bits, seed):
    """A picture whose samples differ from their neighbours', so that a wrong copy shows."""
    dtype = np.uint16 if bits == 16 else np.uint8
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, (height, width, 4),
                                                dtype=dtype, endpoint=True)


def at_world_precision(picture):
    """A 16-bit picture as the host's 0..32768 worlds hold and give it back."""
    if picture.dtype != np.uint16:
        return picture
    v = picture.astype(np.int64)
    world = (v * 32768 + 32767) // 65535
    return ((world * 65535 + 16384) // 32768).astype(np.uint16)


class Tool:
    """The lumivane tool, rendering PNG files written from arrays in a folder of its own."""

    def __init__(self, program, folder):
        self.program, self.folder = program, folder

    def file(self, name, picture):
        path = self.folder / name
        pngfile.write(path, picture)
        return str(path)

    def render(self, *arguments, output="out.png"):
        command = [self.program, "render", *map(str, arguments), "-o", str(self.folder / output)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"{command}: {done.stderr}"

    def read(self, name="out.png"):
        return pngfile.read(self.folder / name)


@pytest.fixture
def tool(tmp_path):
    program = os.environ.get("LUMIVANE_TOOL")
    if not program or not pathlib.Path(program).is_file():
        if os.environ.get("CI") == "true":
            pytest.fail("LUMIVANE_TOOL does not name the lumivane tool")
        pytest.skip("LUMIVANE_TOOL does not name the lumivane tool")
    return Tool(program, tmp_path)
