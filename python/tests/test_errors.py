"""The library's errors as Python exceptions, and the fatal conditions of the
C++ library raised instead of ending the interpreter."""

import errno
import os
import threading
import time
from pathlib import Path

import pytest

import trelmovane
from trelmovane import (
    address_registry,
    database_connection,
    database_query,
    generate_database,
    helpers,
    node_folder,
    rsa_helper,
)


def test_every_library_error_is_a_trelmovane_error() -> None:
    for kind in ("DatabaseError", "CryptoError", "CompressionError", "FormatError",
                 "NotFoundError", "NetworkError"):
        assert issubclass(getattr(trelmovane, kind), trelmovane.Error)
    assert issubclass(trelmovane.Error, Exception)
    assert not issubclass(trelmovane.Error, OSError)


def test_database_error_carries_code_and_file(node: Path) -> None:
    with pytest.raises(trelmovane.DatabaseError) as raised:
        database_connection.query_all("SELECT * FROM no_such_table")
    assert raised.value.code == 1  # SQLITE_ERROR
    assert raised.value.file == str(node / "trelmovane.db")
    assert "no such table" in str(raised.value)


@pytest.mark.parametrize(
    "call, kind",
    [
        (lambda: helpers.gunzip(b"not gzip"), trelmovane.FormatError),
        (lambda: rsa_helper.import_hex_key("zz"), trelmovane.FormatError),
        (lambda: rsa_helper.import_hex_key("00"), trelmovane.CryptoError),
        (lambda: address_registry.get_trans_file_path("../x"), ValueError),
        (lambda: helpers.human_readable_file_size(float("nan")), ValueError),
        (lambda: helpers.set_gzip_threads(-1), ValueError),
        (lambda: helpers.gzip("text is no bytes"), TypeError),
        (lambda: database_query.is_my_ip_port("1.2.3.4", 1.5), TypeError),
        (lambda: database_query.insert_node("1.2.3.4:5", 1, "key"), ValueError),
    ],
)
def test_errors_map_to_python_kinds(node: Path, call, kind) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(kind):
        call()


def test_file_system_errors_are_os_errors_with_errno_and_path(node: Path) -> None:
    with pytest.raises(FileNotFoundError) as raised:
        node_folder.owned_data_file_size_in_program_directory("absent")
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename.endswith("data/local/absent.aes")

    (node / "trans" / "photos_tr.atf").symlink_to(node / "elsewhere")
    with pytest.raises(OSError) as raised:
        address_registry.get_addresses_from_translation_file("photos")
    assert raised.value.errno == errno.ELOOP
    assert raised.value.filename.endswith("photos_tr.atf")


def test_missing_database_raises_instead_of_ending_the_process(folder: Path) -> None:
    for call in (
        lambda: database_query.get_rsa_hex_keys(),
        lambda: database_connection.query_all("SELECT 1"),
        lambda: database_connection.get_connection(),
        lambda: rsa_helper.get_rsa_keypair(),
        lambda: address_registry.get_all_addresses("photos"),
    ):
        with pytest.raises(FileNotFoundError) as raised:
            call()
        assert raised.value.errno == errno.ENOENT
        assert raised.value.filename == str(folder / "trelmovane.db")
    assert not (folder / "trelmovane.db").exists()


def test_a_vanishing_database_raises_and_never_ends_the_interpreter(node: Path) -> None:
    database = node / "trelmovane.db"
    away = node / "away.db"
    outcomes: set[str] = set()
    unexpected: list[BaseException] = []
    stop = threading.Event()

    def ask() -> None:
        while not stop.is_set():
            try:
                database_query.node_exists("no such key")
                outcomes.add("answered")
            except FileNotFoundError:
                outcomes.add("missing")
            except trelmovane.DatabaseError as error:
                # Gone when SQLite opened it, back when the library looked why.
                if error.code & 0xFF != 14:  # SQLITE_CANTOPEN
                    unexpected.append(error)
                    return
            except BaseException as error:  # noqa: BLE001 - reported below
                unexpected.append(error)
                return

    asker = threading.Thread(target=ask)
    asker.start()
    # At least two seconds, and on a busy machine until both outcomes were seen.
    start = time.monotonic()
    try:
        while asker.is_alive() and (
            time.monotonic() - start < 2
            or (outcomes != {"answered", "missing"} and time.monotonic() - start < 60)
        ):
            os.rename(database, away)
            time.sleep(0.001)
            os.rename(away, database)
            time.sleep(0.001)
    finally:
        stop.set()
        asker.join()
    assert unexpected == []
    assert outcomes == {"answered", "missing"}


def test_existing_database_and_missing_key_pair_raise(folder: Path) -> None:
    generate_database.create_software_database()
    with pytest.raises(FileExistsError) as exists:
        generate_database.create_software_database()
    assert exists.value.filename == str(folder / "trelmovane.db")
    assert rsa_helper.get_rsa_keypair(noerror=True) is None
    with pytest.raises(trelmovane.NotFoundError, match="RSA Keypair not found"):
        rsa_helper.get_rsa_keypair()


def test_a_query_that_is_not_utf8_raises_a_database_error(node: Path) -> None:
    for call in (database_connection.query_all, database_connection.execute):
        with pytest.raises(trelmovane.DatabaseError) as raised:
            call(b"SELECT \xff")
        assert "\\xff" in str(raised.value)
        assert raised.value.file == str(node / "trelmovane.db")


def test_a_closed_output_is_an_os_error_not_a_crash(node: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    class Closed:
        def write(self, text: str) -> int:
            raise ValueError("I/O operation on closed file")

        def flush(self) -> None:
            pass

    monkeypatch.setattr("sys.stdout", Closed())
    monkeypatch.setattr("sys.unraisablehook", lambda unraisable: None)
    with pytest.raises(OSError):
        database_query.set_rsa_hex_keys("a", "b")
