"""Lines that the library prints reach sys.stdout, in order with Python's own."""

import contextlib
import io
from pathlib import Path

from trelmovane import database_query, generate_database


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
