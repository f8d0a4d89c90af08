"""The package as Python programmers meet it: its version, the names that
its stubs promise at run time."""

import inspect
import os
import re
from collections.abc import Iterator
from typing import Optional, Sequence, Union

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
