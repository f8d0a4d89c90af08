"""Calls that compute or wait let other Python threads run, and threads still
in such calls let the interpreter exit."""

import os
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path

import pytest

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


def run_script(script: str, *arguments: str) -> subprocess.CompletedProcess[str]:
    """`script` run by a Python of its own, which must end within the timeout:
    an exit that hangs fails the test."""
    package_parent = str(Path(trelmovane.__file__).parent.parent)
    return subprocess.run(
        [sys.executable, "-c", script, *arguments],
        env={**os.environ, "PYTHONPATH": package_parent},
        capture_output=True,
        text=True,
        timeout=120,
    )


# Daemon threads whose calls print a line or log a record, which Python hands
# to a sys.stdout or a logging handler that calls the module again, while the
# main thread returns.
NESTED_CALLS_AT_EXIT = """
import logging, sys, threading, time
from trelmovane import accept_swicharoo, database_connection, database_query, generate_database, locator

locator.set_module_path(sys.argv[1])
generate_database.create_software_database()

class CallingAgain:
    def write(self, text):
        database_connection.query_all("SELECT 1")
        return len(text)

    def flush(self):
        pass

class HandlerCallingAgain(logging.Handler):
    def emit(self, record):
        database_connection.query_all("SELECT 1")

if sys.argv[2] == "stdout":
    sys.stdout = CallingAgain()
    call = lambda: database_query.update_our_address_for_node(1, "10.0.0.1", 46000)
else:
    logging.getLogger("trelmovane").addHandler(HandlerCallingAgain())
    logging.getLogger("trelmovane").setLevel(logging.INFO)
    call = lambda: accept_swicharoo.do_accept_swicharoo(1, 1 << 60)

def loop():
    while True:
        call()

for _ in range(3):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.2)
"""


@pytest.mark.parametrize("route", ["stdout", "logging"])
def test_the_interpreter_exits_beside_daemon_threads_whose_lines_call_the_module_again(
    folder: Path, route: str
) -> None:
    for run in range(5):
        (folder / "trelmovane.db").unlink(missing_ok=True)
        child = run_script(NESTED_CALLS_AT_EXIT, str(folder), route)
        assert child.returncode == 0, f"run {run + 1}: {child.stderr}"


# A daemon thread in a long gzip while the main thread returns: the exit does
# not wait for it, and the gzip running on while the process ends harms
# nothing.
GZIP_AT_EXIT = """
import threading, time
from trelmovane import helpers

helpers.set_gzip_threads(1)
data = bytes(range(256)) * (256 << 10)
started = threading.Event()

def work():
    started.set()
    helpers.gzip(data)

threading.Thread(target=work, daemon=True).start()
started.wait()
time.sleep(0.05)
"""


def test_the_interpreter_exits_beside_a_daemon_thread_in_gzip() -> None:
    for run in range(3):
        child = run_script(GZIP_AT_EXIT)
        assert (child.returncode, child.stderr) == (0, ""), f"run {run + 1}"
