"""Lines that the library prints reach sys.stdout, in order with Python's own;
its log records reach the logger "trelmovane" of logging."""

import contextlib
import io
import logging
from pathlib import Path

import pytest

from trelmovane import accept_swicharoo, database_connection, database_query, generate_database


def test_lines_go_to_redirected_stdout_in_order(folder: Path) -> None:
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        print("before")
        generate_database.create_software_database()
        database_query.set_rsa_hex_keys("secret", "abc")
        print("after")
    assert out.getvalue().splitlines() == [
        "before",
        "Creating database:",
        "Creating tables:",
        "Database created.",
        "Default configuration values inserted, edit with -s.",
        "Pubkey= abc",
        "after",
    ]


def test_lines_printed_from_threads_without_the_gil_arrive_whole(node: Path) -> None:
    import threading

    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        threads = [threading.Thread(target=database_query.flush_shared_data) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert out.getvalue().splitlines() == ["Number of shared data: 0   Total size: 0 Bytes"] * 4


class RaisingHandler(logging.Handler):
    def __init__(self, kind: type[BaseException]) -> None:
        super().__init__()
        self.kind = kind

    def emit(self, record: logging.LogRecord) -> None:
        raise self.kind()


# Ctrl-C and sys.exit() reach the caller alike, whether sys.stdout raised them
# for a line or a logging handler for a log record, as print() and logging let
# them through.
@pytest.mark.parametrize("route", ["stdout", "logging"])
@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_while_printing_or_logging_reaches_the_caller_as_raised(
    node: Path, monkeypatch: pytest.MonkeyPatch, kind: type[BaseException], route: str
) -> None:
    class Interrupted:
        def write(self, text: str) -> int:
            raise kind()

        def flush(self) -> None:
            pass

    logger = logging.getLogger("trelmovane")
    level = logger.level
    handler = RaisingHandler(kind)
    if route == "stdout":
        monkeypatch.setattr("sys.stdout", Interrupted())
    else:
        logger.setLevel(logging.INFO)
        logger.addHandler(handler)
    try:
        with pytest.raises(kind):
            if route == "stdout":
                database_query.set_rsa_hex_keys("a", "b")
            else:
                accept_swicharoo.do_accept_swicharoo(1, 1 << 60)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)


# A host that keeps the library's lines in the node itself: a write's lines
# come once its turn among the writers is over, so neither waits on the other.
def test_lines_of_a_write_can_be_stored_in_the_node_by_their_reader(
    node: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    database_connection.update("CREATE TABLE seen (line TEXT)")

    class IntoTheNode:
        def write(self, text: str) -> int:
            if text.strip():
                database_connection.insert("INSERT INTO seen (line) VALUES (?)", [text.strip()])
            return len(text)

        def flush(self) -> None:
            pass

    monkeypatch.setattr("sys.stdout", IntoTheNode())
    database_query.insert_node("10.1.2.3", 46000, "0123456789abcdefghijKLMNOPQRSTUVWXYZ")
    monkeypatch.undo()
    assert database_connection.query_all("SELECT line FROM seen") == [
        ("Got new node, insert it: INSERT new node:  10.1.2.3 46000 ghijKLMNOPQRSTUVWXYZ",)
    ]
    assert database_connection.query_all("SELECT ip FROM node") == [("10.1.2.3",)]


def test_log_records_go_to_logging_at_their_level(
    node: Path, caplog: pytest.LogCaptureFixture, capsys: pytest.CaptureFixture[str]
) -> None:
    with caplog.at_level(logging.INFO, logger="trelmovane"):
        assert not accept_swicharoo.do_accept_swicharoo(1, 1 << 60)
        assert not accept_swicharoo.do_accept_swicharoo(1, 1 << 60, logging=False)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("trelmovane", logging.INFO, "Listener: Swicharoo denied because we are full")
    ]
    assert capsys.readouterr().out == ""
