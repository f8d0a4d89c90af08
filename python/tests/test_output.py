"""Lines that the library prints reach sys.stdout, in order with Python's own;
its log records reach the logger "trelmovane" of logging."""

import contextlib
import io
import logging
from pathlib import Path

import pytest

from trelmovane import accept_swicharoo, database_query, generate_database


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


@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_while_printing_reaches_the_caller_as_raised(
    node: Path, monkeypatch: pytest.MonkeyPatch, kind: type[BaseException]
) -> None:
    class Interrupted:
        def write(self, text: str) -> int:
            raise kind()

        def flush(self) -> None:
            pass

    monkeypatch.setattr("sys.stdout", Interrupted())
    with pytest.raises(kind):
        database_query.set_rsa_hex_keys("a", "b")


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
