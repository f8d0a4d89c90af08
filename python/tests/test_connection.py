"""Connections the way Python's own sqlite3 module has them: closed by a `with`
block or close(), results read row by row, one connection shared by threads."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import trelmovane
from trelmovane import DatabaseError, database_connection


def count_nodes() -> object:
    return database_connection.query_one("SELECT count(*) FROM node")


def test_a_with_block_closes_the_connection_and_rolls_back_what_was_not_committed(
        node: Path) -> None:
    with database_connection.get_connection() as connection:
        assert connection is not None
        connection.execute("INSERT INTO node (ip) VALUES ('10.0.0.1')")
        connection.commit()
        connection.execute("INSERT INTO node (ip) VALUES ('10.0.0.2')")
        rows = connection.execute("SELECT ip FROM node ORDER BY id")
        assert rows.fetch_one() == ("10.0.0.1",)
    assert count_nodes() == 1

    closed = "cannot operate on a closed connection"
    uses = {
        "execute": lambda: connection.execute("SELECT 1"),
        "begin_write": connection.begin_write,
        "commit": connection.commit,
        "fetch_one": rows.fetch_one,
        "fetch_all": rows.fetch_all,
        "iteration": lambda: next(iter(rows)),
    }
    for name, use in uses.items():
        with pytest.raises(DatabaseError, match=closed) as raised:
            use()
        assert raised.value.code == 21, name  # SQLite's misuse
    connection.close()  # once more: nothing happens
    assert connection.path == str(node / "trelmovane.db")


def test_a_with_block_that_raises_closes_and_the_exception_goes_on(node: Path) -> None:
    with pytest.raises(KeyError):
        with database_connection.open_node_database() as connection:
            connection.execute("INSERT INTO node (ip) VALUES ('10.0.0.1')")
            raise KeyError("from the block")
    assert count_nodes() == 0
    with pytest.raises(DatabaseError):
        connection.execute("SELECT 1")


def test_closing_lets_the_next_writer_in_at_once_while_result_sets_are_open(node: Path) -> None:
    connection = database_connection.open_node_database()
    connection.execute("INSERT INTO node (ip) VALUES ('10.0.0.1')")
    unread = connection.execute("SELECT ip FROM node")
    connection.close()
    # Were the statement still open, SQLite would keep the write lock until
    # `unread` goes, and this write would fail with "database is locked".
    database_connection.insert("INSERT INTO node (ip) VALUES ('10.0.0.2')")
    assert database_connection.query_all("SELECT ip FROM node") == [("10.0.0.2",)]
    del unread


def test_result_sets_yield_their_rows_as_they_are_read(node: Path) -> None:
    for ip in ("10.0.0.1", "10.0.0.2", "10.0.0.3"):
        database_connection.insert("INSERT INTO node (ip) VALUES (?)", [ip])
    with database_connection.open_node_database() as connection:
        rows = connection.execute("SELECT ip FROM node ORDER BY id")
        assert next(iter(rows)) == ("10.0.0.1",)
        assert rows.fetch_one() == ("10.0.0.2",)
        assert list(rows) == [("10.0.0.3",)]
        assert list(rows) == []
    query = "SELECT ip FROM node ORDER BY id DESC"
    assert [ip for (ip,) in database_connection.execute(query)] == [
        "10.0.0.3", "10.0.0.2", "10.0.0.1"]


# Threads share one connection: some make result sets and let Python release
# them at once, others read rows one at a time. The probe preloaded in front of
# SQLite counts the calls that began while another thread was inside SQLite.
SHARED_BY_THREADS = """
import ctypes, sys, threading, time
from trelmovane import database_connection, generate_database, locator

locator.set_module_path(sys.argv[1])
generate_database.create_software_database()
connection = database_connection.open_node_database()
probe = ctypes.CDLL(None)
calls_before = probe.trelmovane_probe_calls()
end = time.monotonic() + 1.0

def drop():
    while time.monotonic() < end:
        connection.execute("SELECT * FROM configuration_int")

def read():
    while time.monotonic() < end:
        for row in connection.execute("SELECT * FROM configuration_int"):
            pass

threads = [threading.Thread(target=work) for work in (drop, drop, read, read)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(probe.trelmovane_probe_calls() - calls_before, probe.trelmovane_probe_overlaps())
"""


def test_threads_sharing_a_connection_use_it_one_at_a_time(folder: Path) -> None:
    probe = os.environ.get("TRELMOVANE_SQLITE_PROBE")
    if probe is None:
        pytest.skip("TRELMOVANE_SQLITE_PROBE names no probe (ctest sets it)")
    environment = {
        **os.environ,
        "LD_PRELOAD": probe,
        "PYTHONPATH": str(Path(trelmovane.__file__).parent.parent),
    }
    child = subprocess.run([sys.executable, "-c", SHARED_BY_THREADS, str(folder)],
                           env=environment, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    calls, overlaps = map(int, child.stdout.splitlines()[-1].split())
    assert calls > 1000, "the threads hardly ran, or the probe is not in place"
    assert overlaps == 0
