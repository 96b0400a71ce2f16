"""The pip path, for CTest: a virtual environment on Debian's Python (its NumPy through
--system-site-packages), pip install --no-build-isolation of the source tree, then the frame and
loading tests on the installed module, which must find the liblumivane.so installed beside it.

usage: pip_check.py SOURCE WORK  (WORK holds the environment and the CMake build, kept between
runs so a second run builds nothing new). Skips (77) without venv or pip, fails for it in CI.
"""
import os
import pathlib
import shutil
import subprocess
import sys

SKIP = 77
HERE = pathlib.Path(__file__).resolve().parent


def run(command, **options):
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run([str(part) for part in command], **options).returncode


def main():
    source, work = map(pathlib.Path, sys.argv[1:3])
    venv = work / "venv"
    shutil.rmtree(venv, ignore_errors=True)
    if run([sys.executable, "-m", "venv", "--system-site-packages", venv]) != 0:
        if os.environ.get("CI") == "true":
            return 1
        print("pip_check: skipped: no venv module (python3-venv)")
        return SKIP
    environment = dict(os.environ, LUMIVANE_PIP_BUILD_DIR=str(work / "cmake"),
                       CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"),
                       PIP_DISABLE_PIP_VERSION_CHECK="1")
    environment.pop("PYTHONPATH", None)  # the installed module only
    environment.pop("LUMIVANE_MODULE", None)
    python = venv / "bin" / "python"
    install = [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", source]
    if run(install, env=environment) != 0:
        return 1
    where = "import lumivane; print('installed:', lumivane.__file__, lumivane.default_module_path())"
    if run([python, "-c", where], env=environment, cwd=work) != 0:
        return 1
    tests = [HERE / "test_effect.py", HERE / "test_frames.py"]
    return run([python, HERE / "run_pytest.py", *tests], env=environment, cwd=work)


if __name__ == "__main__":
    sys.exit(main())
