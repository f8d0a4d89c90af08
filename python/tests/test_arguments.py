"""Texts that the system would cut short at a NUL character are refused with
ValueError, as Python's open() refuses them, before anything is looked at or
made."""

import os
from collections.abc import Callable
from pathlib import Path

import pytest

from trelmovane import (
    address_registry,
    database_connection,
    locator,
    node_folder,
    rsa_helper,
)

CALLS: list[tuple[str, Callable[[], object]]] = [
    ("get_connection", lambda: database_connection.get_connection(False, "evil.db\0.x")),
    ("get_connection_without_links",
     lambda: database_connection.get_connection_without_links("evil.db\0.x")),
    ("owned_data_file_size", lambda: node_folder.owned_data_file_size("notes.txt\0")),
    ("owned_data_file_size_or_warn",
     lambda: node_folder.owned_data_file_size_or_warn("notes.txt\0")),
    ("in_program_directory", lambda: node_folder.in_program_directory("data\0/x")),
    ("create_path", lambda: locator.create_path("data\0/x")),
    ("create_address_registry_file",
     lambda: address_registry.create_address_registry_file("evil\0.x")),
    ("set_module_path", lambda: locator.set_module_path("elsewhere\0")),
    ("set_program_directory", lambda: node_folder.set_program_directory(b"elsewhere\0")),
    ("writers_lock_file", lambda: node_folder.writers_lock_file("evil.db\0.x")),
    ("load_key", lambda: rsa_helper.load_key("secret\0.der")),
]


@pytest.mark.parametrize("name, call", CALLS, ids=[name for name, _ in CALLS])
def test_a_nul_in_a_path_or_name_is_a_value_error(node: Path, name: str,
                                                  call: Callable[[], object],
                                                  capsys: pytest.CaptureFixture[str]) -> None:
    (node / "data" / "local" / "notes.txt").write_bytes(b"1234")
    before = sorted(os.listdir(node))
    with pytest.raises(ValueError):
        call()
    assert capsys.readouterr().out == ""
    assert sorted(os.listdir(node)) == before
    assert locator.module_path() == str(node)
