"""pip install --no-build-isolation . builds the Python module lumivane with the project's CMake.

Only the extension, the effect module that it loads (liblumivane.so) and the picture formats
module (liblumivane_formats.so, where OpenImageIO is found) are built, in a Release configuration
below build/, and they go into the wheel side by side, where the extension looks for them. Debian's setuptools, wheel, pybind11 and python3-dev are all it needs:
scripts/setup.sh python. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: every core),
LUMIVANE_PIP_BUILD_DIR the CMake build folder (default: below setuptools' build/temp.*).
"""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Lumivane VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds with CMake and installs the python component into the wheel's folder."""

    def build_extension(self, ext):
        build = pathlib.Path(os.environ.get("LUMIVANE_PIP_BUILD_DIR") or
                             pathlib.Path(self.build_temp) / "cmake").resolve()
        wheel_folder = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.run_command_line(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DLUMIVANE_BUILD_TESTS=OFF", "-DLUMIVANE_PYTHON_REQUIRED=ON",
                               f"-DPython3_EXECUTABLE={sys.executable}",
                               "-DLUMIVANE_PYTHON_INSTALL_DIR=."])
        self.run_command_line(["cmake", "--build", build, "-j", jobs, "--target", "lumivane_python",
                               "lumivane"])
        self.run_command_line(["cmake", "--install", build, "--component", "python", "--prefix",
                               wheel_folder])

    @staticmethod
    def run_command_line(command):
        subprocess.run([str(part) for part in command], check=True)


# setuptools' own build folder holds the egg-info too, so the source tree stays clean.
(ROOT / "build").mkdir(exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("lumivane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    packages=[],
    py_modules=[],
    options={"egg_info": {"egg_base": str(ROOT / "build")}},
)
