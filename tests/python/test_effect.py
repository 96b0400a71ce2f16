"""Loading the effect module, by default the one beside the extension, and its parameters."""
import pathlib
import shutil

import numpy as np
import pytest

import lumivane
from conftest import pattern


def beside_extension():
    """Where the module is built or installed: the extension's folder, or the one above it."""
    folder = pathlib.Path(lumivane.__file__).resolve().parent
    for candidate in (folder / "liblumivane.so", folder.parent / "liblumivane.so"):
        if candidate.is_file():
            return candidate
    pytest.fail(f"no liblumivane.so beside {folder} or one folder up")


def test_the_default_module_is_the_one_beside_the_extension(monkeypatch):
    monkeypatch.delenv("LUMIVANE_MODULE", raising=False)
    assert lumivane.default_module_path() == beside_extension()
    assert lumivane.Effect().module_path == beside_extension()


def test_lumivane_module_chooses_another_and_an_argument_overrides_it(monkeypatch, tmp_path):
    copy = tmp_path / "copy" / "liblumivane.so"
    copy.parent.mkdir()
    shutil.copy(beside_extension(), copy)
    monkeypatch.setenv("LUMIVANE_MODULE", str(copy))
    assert lumivane.default_module_path() == copy
    assert lumivane.Effect().module_path == copy
    monkeypatch.setenv("LUMIVANE_MODULE", str(tmp_path / "gone.so"))
    with pytest.raises(lumivane.FailureError, match="gone.so"):
        lumivane.Effect()
    assert lumivane.Effect(copy).module_path == copy


def test_params_describe_the_declared_sliders_and_layers(effect):
    params = {param.name: param for param in effect.params}
    assert [(p.index, p.kind) for p in params.values()] == [
        (1, "slider"), (2, "layer"), (3, "layer"), (4, "slider"), (5, "slider")]
    completion = params["Completion"]
    assert (completion.valid_min, completion.valid_max, completion.percent) == (0, 100, True)
    for param in params.values():
        if param.kind == "slider":
            assert param.valid_min <= param.slider_min <= param.slider_max <= param.valid_max
            assert param.valid_min <= param.default <= param.valid_max
            assert isinstance(param.precision, int)
        else:
            assert param.valid_min is None and param.precision is None
            assert param.default in ("own layer", "none")


def test_sliders_at_their_declared_defaults_render_as_unset(effect):
    own, reveal = pattern(20, 30, 8, 1), pattern(20, 30, 8, 2)
    defaults = {p.name: p.default for p in effect.params if p.kind == "slider"}
    defaults["Completion"] = 35  # mid-transition, where every slider shows
    np.testing.assert_array_equal(
        effect.render(own, reveal, "noise:16,3", sliders=defaults),
        effect.render(own, reveal, "noise:16,3", completion=35))
