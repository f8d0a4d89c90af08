"""A node made by the setup command, read and changed from Python."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from trelmovane import configuration, database_connection, database_query, rsa_helper

from conftest import own_key


def test_a_node_made_by_setup(folder: Path, small_keys: rsa_helper.KeyPair) -> None:
    setup = os.environ.get("TRELMOVANE_SETUP")
    if not setup:
        pytest.skip("TRELMOVANE_SETUP names no setup command (run through ctest)")
    shutil.copy(setup, folder / "setup")
    (folder / "secret_key").write_text(rsa_helper.private_key_hex(small_keys.private_key))
    (folder / "public_key").write_text(own_key(small_keys))
    run = subprocess.run(["./setup", "--generate"], cwd=folder, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr

    identity = rsa_helper.get_rsa_keypair()
    assert identity is not None
    assert rsa_helper.public_key_hex(identity.public_key) == own_key(small_keys)
    assert configuration.get_configuration_value("port") == 46000

    database_connection.update(
        "UPDATE configuration_int SET value = ? WHERE name = 'port'", [20000])
    database_query.insert_node("203.0.113.9", 46001, "peer-key")
    assert configuration.get_configuration_value("port") == 20000
    assert database_query.node_exists("peer-key")
    assert database_query.get_address_list(None).startswith("127.0.0.1:20000:")
