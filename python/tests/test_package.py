"""The package as Python programmers meet it: its version, the names that
its stubs promise at run time."""

import os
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
