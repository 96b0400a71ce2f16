"""Runs pytest on the files given, for CTest.

Without pytest, NumPy or the lumivane module it exits 77, which CTest counts as a skip; when
CI=true it fails instead, so that CI never passes on tests that did not run.
"""
import importlib
import os
import sys

SKIP = 77


def missing():
    for name in ("pytest", "numpy", "lumivane"):
        try:
            importlib.import_module(name)
        except ImportError as error:
            return f"{name} cannot be imported ({error})"
    return None


def main():
    problem = missing()
    if problem:
        if os.environ.get("CI") == "true":
            print(f"run_pytest: {problem}", file=sys.stderr)
            return 1
        print(f"run_pytest: skipped: {problem}")
        return SKIP
    import pytest

    # No cache folder in the source tree; -rfE names what failed in the summary.
    return pytest.main(["-q", "-p", "no:cacheprovider", "-rfE", *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
