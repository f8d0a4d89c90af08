"""Calls that compute or wait let other Python threads run, and threads still
in such calls let the interpreter exit."""

import os
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path

import trelmovane
from trelmovane import encryption, helpers, rsa_helper


def ticks_during(call: Callable[[], object]) -> int:
    """How often another thread ran while `call` ran, away from its edges."""
    ticks: list[float] = []
    done = threading.Event()

    def tick() -> None:
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0001)

    thread = threading.Thread(target=tick)
    thread.start()
    time.sleep(0.05)
    start = time.monotonic()
    call()
    end = time.monotonic()
    done.set()
    thread.join()
    margin = (end - start) / 10
    return sum(1 for t in ticks if start + margin < t < end - margin)


def test_gzip_releases_the_gil() -> None:
    helpers.set_gzip_threads(1)
    data = os.urandom(16 << 20)
    try:
        assert ticks_during(lambda: helpers.gzip(data)) >= 10
    finally:
        helpers.set_gzip_threads(0)


def test_key_generation_and_cipher_release_the_gil() -> None:
    assert ticks_during(lambda: rsa_helper.generate_rsa_keypair(2048)) >= 10
    cipher = encryption.CipherHelper()
    data = bytes(64 << 20)
    assert ticks_during(lambda: cipher.encrypt(data)) >= 5


# Three daemon threads call into the module again and again, each call leaving
# the GIL, while the main thread returns and the interpreter exits.
DAEMONS_AT_EXIT = """
import sys, threading, time
from trelmovane import database_connection, encryption, generate_database, locator, rsa_helper

locator.set_module_path(sys.argv[1])
generate_database.create_software_database()
cipher = encryption.CipherHelper()
key = rsa_helper.generate_rsa_keypair(1024).private_key
calls = [
    lambda: database_connection.query_all("SELECT * FROM node"),
    lambda: cipher.encrypt(bytes(1 << 16)),
    lambda: rsa_helper.create_digest(bytes(1 << 16), key),
]

def loop(call):
    while True:
        call()

for call in calls:
    threading.Thread(target=loop, args=(call,), daemon=True).start()
time.sleep(0.2)
"""


def test_the_interpreter_exits_quietly_beside_daemon_threads_in_the_module(folder: Path) -> None:
    package_parent = str(Path(trelmovane.__file__).parent.parent)
    environment = {**os.environ, "PYTHONPATH": package_parent}
    for run in range(10):
        database = folder / "trelmovane.db"
        database.unlink(missing_ok=True)
        child = subprocess.run(
            [sys.executable, "-c", DAEMONS_AT_EXIT, str(folder)],
            env=environment,
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert child.returncode == 0, f"run {run + 1}: {child.stderr}"
