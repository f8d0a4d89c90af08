"""Fixtures of the Python module's tests: a fresh node folder per test, the
working and program directory both, and small identity keys (a 4096-bit pair
would take seconds)."""

import os
import tempfile
from collections.abc import Iterator
from pathlib import Path

import pytest

import trelmovane
from trelmovane import database_query, generate_database, locator, rsa_helper


@pytest.fixture(scope="session")
def small_keys() -> rsa_helper.KeyPair:
    return rsa_helper.generate_rsa_keypair(1024)


@pytest.fixture
def folder() -> Iterator[Path]:
    """An empty folder, made the working and the program directory."""
    previous = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="trelmovane-python-") as name:
        path = Path(name)
        os.chdir(path)
        locator.set_module_path(path)
        try:
            yield path
        finally:
            locator.set_module_path("")
            os.chdir(previous)


@pytest.fixture
def node(folder: Path, small_keys: rsa_helper.KeyPair, capsys: pytest.CaptureFixture[str]) -> Path:
    """A node folder with its database, default settings and identity."""
    generate_database.create_software_database()
    database_query.set_rsa_hex_keys(
        rsa_helper.private_key_hex(small_keys.private_key),
        rsa_helper.public_key_hex(small_keys.public_key),
    )
    (folder / "trans").mkdir()
    (folder / "data" / "local").mkdir(parents=True)
    capsys.readouterr()
    return folder


def own_key(keys: rsa_helper.KeyPair) -> str:
    return rsa_helper.public_key_hex(keys.public_key)


__all__ = ["own_key", "trelmovane"]
