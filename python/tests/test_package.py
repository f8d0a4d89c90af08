"""The package as Python programmers meet it: its version, the names that
its stubs promise at run time."""

import ast
import inspect
import os
import re
from collections.abc import Iterator
from pathlib import Path
from typing import Optional, Sequence, Union

import pytest

import trelmovane


def test_version_is_the_projects() -> None:
    assert trelmovane.__version__ == os.environ["TRELMOVANE_VERSION"]


def test_type_aliases_of_the_stubs_exist_at_run_time() -> None:
    from trelmovane.configuration import SettingValue
    from trelmovane.database_connection import Params
    from trelmovane.rsa_helper import TextOrBytes

    assert Params == Sequence[Union[None, int, float, str, bytes]]
    assert SettingValue == Optional[Union[int, str]]
    assert TextOrBytes == Union[str, bytes, bytearray, memoryview]


def documented_objects() -> Iterator[tuple[str, object]]:
    """Every public function, class and method of the package, by name."""
    modules = [trelmovane] + [getattr(trelmovane, name) for name in trelmovane.__all__
                              if inspect.ismodule(getattr(trelmovane, name))]
    for module in modules:
        for name, value in vars(module).items():
            if name.startswith("__") or inspect.ismodule(value):
                continue
            if inspect.isclass(value):
                yield f"{module.__name__}.{name}", value
                for member, attribute in vars(value).items():
                    if isinstance(attribute, staticmethod):
                        attribute = attribute.__func__
                    if not member.startswith("__") and callable(attribute):
                        yield f"{module.__name__}.{name}.{member}", attribute
            elif callable(value):
                yield f"{module.__name__}.{name}", value


# The library's C++ words, which the docstrings translate.
CPP_WORDS = re.compile(r"std::|\w::\w|\bthrows?\b|nullptr|ends the process|status -\d|\.hpp\b|"
                       r"\bC\+\+", re.IGNORECASE)


def test_docstrings_speak_python() -> None:
    found = {name: CPP_WORDS.findall(inspect.getdoc(value) or "")
             for name, value in documented_objects()}
    assert {name: words for name, words in found.items() if words} == {}


def runtime_records() -> dict[str, tuple[str, ...]]:
    """The named tuple types of the package, by qualified name, with their fields."""
    return {f"{value.__module__}.{value.__qualname__}": value._fields
            for _, value in documented_objects()
            if inspect.isclass(value) and issubclass(value, tuple)}


def stub_records() -> dict[str, tuple[str, ...]]:
    """The NamedTuple classes that the stubs declare, by qualified name, with their fields."""
    package = Path(trelmovane.__file__).parent
    found = {}
    for stub in package.glob("*.pyi"):
        module = "trelmovane._trelmovane" + ("" if stub.stem == "__init__" else f".{stub.stem}")
        for node in ast.parse(stub.read_text(encoding="utf-8")).body:
            if isinstance(node, ast.ClassDef) and any(
                    isinstance(base, ast.Name) and base.id == "NamedTuple" for base in node.bases):
                found[f"{module}.{node.name}"] = tuple(
                    field.target.id for field in node.body
                    if isinstance(field, ast.AnnAssign) and isinstance(field.target, ast.Name))
    return found


def test_records_have_the_fields_of_their_stubs_in_order() -> None:
    records = runtime_records()
    assert "trelmovane._trelmovane.database_query.ItemHealth" in records
    assert records == stub_records()


def readme_examples() -> list[str]:
    """The Python examples of the package's README, in order."""
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    return re.findall(r"^```python\n(.*?)^```", readme, re.MULTILINE | re.DOTALL)


def test_the_readme_examples_run_on_a_node(node: Path, capsys: pytest.CaptureFixture[str]) -> None:
    from trelmovane import database_connection

    database_connection.insert(
        "INSERT INTO data_owned (name, originalfilename, key, wanted_fingers) "
        "VALUES ('photos', 'photos.tar', 'k', 3)"
    )
    examples = readme_examples()
    assert examples
    for example in examples:
        exec(compile(example.replace("/srv/node", str(node)), "README.md", "exec"), {})
    assert "photos 0 of 3 copies" in capsys.readouterr().out
