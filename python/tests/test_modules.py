"""The main path of each module, with Python's types."""

import os
from pathlib import Path

import pytest

import trelmovane
from trelmovane import (
    accept_swicharoo,
    address_registry,
    configuration,
    database_connection,
    database_query,
    encryption,
    helpers,
    locator,
    node_folder,
    rsa_helper,
)

from conftest import own_key


def test_locator_and_node_folder_name_the_node_files(folder: Path) -> None:
    assert locator.module_path() == str(folder)
    assert node_folder.program_directory() == str(folder)
    assert locator.create_path("data/local/") == f"{folder}/data/local/"
    assert node_folder.database_file_path() == str(folder / "trelmovane.db")
    assert database_connection.get_database_file_path() == str(folder / "trelmovane.db")
    assert node_folder.writers_lock_file("x/trelmovane.db") == "x/trelmovane.db-lock"
    assert node_folder.building_database_file_path(4711).endswith("trelmovane.db.building-4711")
    assert node_folder.owned_data_file("photos") == "data/local/photos.aes"
    assert node_folder.kStorageSizeTooLarge == 2**63 - 1


def test_storage_sizes(node: Path, capsys: pytest.CaptureFixture[str]) -> None:
    (node / "data" / "local" / "photos.aes").write_bytes(b"x" * 100)
    (node / "data" / "7").mkdir()
    (node / "data" / "7" / "theirs").write_bytes(b"y" * 30)
    assert node_folder.owned_storage_size() == accept_swicharoo.get_owned_files_size() == 100
    assert node_folder.shared_storage_size() == accept_swicharoo.get_shared_files_size() == 30
    assert node_folder.owned_data_file_size("photos") == 100
    assert node_folder.owned_data_file_size("absent") is None
    assert node_folder.owned_data_file_size_or_warn("absent") == 0
    assert capsys.readouterr().out == (
        "#Warning: database contains missing file: data/local/absent.aes\n")


def test_statements_bind_and_return_python_values(node: Path) -> None:
    database_connection.update("CREATE TABLE t (a, b)")
    values = [None, 7, 2.5, "text ü", b"\x00\xff", 2**63 - 1]
    for value in values:
        database_connection.insert("INSERT INTO t VALUES (?, ?)", [value, "row"])
    rows = database_connection.query_all("SELECT a, b FROM t ORDER BY rowid")
    assert rows == [(value, "row") for value in values]
    assert database_connection.query_one("SELECT count(*) FROM t") == len(values)
    assert database_connection.query_one("SELECT a, b FROM t") is None
    with pytest.raises(OverflowError):
        database_connection.insert("INSERT INTO t VALUES (?, 0)", [2**64])
    with pytest.raises(TypeError):
        database_connection.insert("INSERT INTO t VALUES (?, 0)", [object()])

    connection = database_connection.open_node_database()
    connection.begin_write()
    connection.execute("DELETE FROM t")
    rows_set = connection.execute("SELECT count(*) FROM t")
    assert rows_set.fetch_one() == (0,)
    assert rows_set.fetch_one() is None
    del rows_set, connection  # released without commit: rolled back
    assert database_connection.query_one("SELECT count(*) FROM t") == len(values)
    result = database_connection.execute("SELECT b FROM t LIMIT 2")
    assert result.fetch_all() == [("row",), ("row",)]
    assert database_connection.get_connection(False, "other.db") is not None


def test_settings(node: Path, capsys: pytest.CaptureFixture[str]) -> None:
    assert configuration.get_configuration_value("port") == 46000
    assert configuration.get_configuration_value("ip") == "127.0.0.1"
    assert configuration.get_configuration_value("absent", "fallback") == "fallback"
    assert "entry missing= absent" in capsys.readouterr().out
    assert configuration.get_integer_setting("port") == 46000
    assert configuration.to_text(None) == "none"
    assert configuration.get_exclude_ip_list() == ["nothing"]


def test_nodes_fingers_and_address_lists(node: Path, small_keys: rsa_helper.KeyPair,
                                         capsys: pytest.CaptureFixture[str]) -> None:
    me = own_key(small_keys)
    assert database_query.is_my_ip_port("127.0.0.1", 46000)
    assert database_query.is_my_ip_port("127.0.0.1", "46000")
    database_query.insert_node("203.0.113.5", 46001, "peer-key", "test")
    peer = database_query.get_nodeid_from_rsapubkey("peer-key")
    assert database_query.get_node_data(peer) == ("203.0.113.5", "46001", "peer-key")
    assert database_query.get_node_data(peer).pubkey == "peer-key"
    assert database_query.get_node_data(peer + 1) is None
    database_query.update_node_quality(peer, True)
    assert database_query.get_random_node_id() == peer

    database_connection.insert(
        "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey, wanted_fingers)"
        " VALUES ('photos', 'photos.tar', 'k', '1', ?, 3)", [me])
    item = database_query.get_link_dataid_by_name("photos")
    assert item is not None
    assert database_query.get_link_data_by_name("photos") == ("photos", "photos.tar", "k", "1")
    database_query.insert_finger(peer, item)
    assert database_query.get_all_fingers(item) == [1]
    assert database_query.get_finger_data(1) == (peer, item)
    assert database_query.get_number_of_fingers(item) == 1
    assert database_query.get_address_list(item) == (
        f"127.0.0.1:46000:{me},203.0.113.5:46001:peer-key")
    addresses = database_query.get_address_list_as_dict(item)
    assert list(addresses) == [me, "peer-key"]
    assert addresses["peer-key"] == trelmovane.AddressEntry("203.0.113.5", "46001")

    database_query.add_address(item, "198.51.100.1", 46002, "k2", b"\x01digest", "sealed")
    assert database_query.get_encrypted_addresses(item) == ["sealed"]

    health = database_query.read_replica_health()
    assert health.item_count == 1
    assert [(h.name, h.current_fingers, h.wanted, h.lacks_copies, h.file_size)
            for h in health.items] == [("photos", [1], 3, True, None)]

    capsys.readouterr()
    database_query.flush_fingers("photos")
    lines = capsys.readouterr().out.splitlines()
    assert lines[1].startswith("photos : 1 1 1 0/0 ---")


def test_translation_files(node: Path) -> None:
    database_connection.insert("INSERT INTO data_owned (name, key) VALUES ('photos', 'k')")
    address_registry.create_address_registry_file("photos")
    address_registry.set_addresses("photos")
    assert address_registry.verify_addres_database("photos")
    assert address_registry.get_addresses_from_translation_file("photos") == (
        address_registry.get_all_addresses("photos"))
    assert address_registry.get_trans_file_path("photos") == "trans/photos_tr.atf"


def test_signatures_and_key_transport(small_keys: rsa_helper.KeyPair, folder: Path,
                                      capsys: pytest.CaptureFixture[str]) -> None:
    private, public = small_keys.private_key, small_keys.public_key
    signature = rsa_helper.create_digest(b"message", private)
    assert len(signature) == 128
    assert rsa_helper.verify_digest(b"message", public, signature)
    assert not rsa_helper.verify_digest(b"massage", public, signature)
    assert rsa_helper.create_digest("message", private) == signature
    assert "auto encodes it to bytes" in capsys.readouterr().out
    address = rsa_helper._make_address_string("10.0.0.1", 46000 and "46000", b"ab12")
    assert address == b"10.0.0.1_46000_ab12_end"
    digest = rsa_helper.create_address_digest(private, "10.0.0.1", "46000", "ab12")
    assert rsa_helper.verify_address_digest(address, digest, public)
    assert rsa_helper.prv_decrypt(private, rsa_helper.pub_encrypt(public, b"key")) == b"key"
    assert rsa_helper._sha("abc") == rsa_helper._sha(b"abc") == (
        b"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
    old = rsa_helper.create_digest_old(b"m", private)
    assert old.startswith(b"0x") and rsa_helper.verify_digest_old("m", public, old)
    assert rsa_helper.public_key_hex(rsa_helper.import_hex_key(own_key(small_keys))) == (
        own_key(small_keys))
    assert rsa_helper.save_key(folder / "key.der", private)
    loaded = rsa_helper.load_key(str(folder / "key.der"))
    assert loaded is not None
    assert rsa_helper.private_key_hex(loaded) == rsa_helper.private_key_hex(private)
    assert rsa_helper.load_key(folder / "absent.der") is None


def test_cipher_follows_the_counter_mode_standard() -> None:
    # NIST SP 800-38A F.5.1, CTR-AES128.Encrypt, first block.
    key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    iv = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
    cipher = encryption.CipherHelper(key, iv)
    plain = bytes.fromhex("6bc1bee22e409f96e93d7e117393172a")
    assert cipher.encrypt(plain).hex() == "874d6191b620e3261bef6864990db6ce"
    assert cipher._aes_iv() == int.from_bytes(iv, "big")
    assert cipher.aes_key() == key and cipher.raw_iv() == iv
    fresh = encryption.CipherHelper()
    data = os.urandom(1000)
    again = encryption.CipherHelper(fresh.aes_key(), fresh.raw_iv())
    assert again.decrypt(fresh.encrypt(bytearray(data))) == data
    with pytest.raises(ValueError):
        encryption.CipherHelper(b"short", b"\x01").encrypt(b"x")


def test_cipher_encrypts_into_a_writable_buffer() -> None:
    cipher = encryption.CipherHelper()
    data = os.urandom(70000)
    output = bytearray(len(data))
    cipher.encrypt_into(data, output)
    assert bytes(output) == cipher.encrypt(data)
    cipher.encrypt_into(output, memoryview(output))
    assert bytes(output) == data
    with pytest.raises(ValueError):
        cipher.encrypt_into(data, bytearray(len(data) - 1))
    with pytest.raises(ValueError):
        cipher.encrypt_into(b"ab", memoryview(bytearray(4))[::2])
    with pytest.raises(BufferError):
        cipher.encrypt_into(data, bytes(len(data)))


def test_swap_decision(node: Path) -> None:
    decision = accept_swicharoo.decide_swicharoo(1000, 2000)
    assert decision.accepted
    assert decision.rule == accept_swicharoo.SwapRule.accept_all_size
    assert decision.storage_ceiling == 16384 << 20
    assert accept_swicharoo.do_accept_swicharoo(1, 1 << 40) is False
    assert accept_swicharoo.storage_space_enough_for_swicharoo(10)
    assert accept_swicharoo.get_valid_dataid_needing_finger_for_swicharoo(1, "k", "n") == 0


@pytest.mark.parametrize(
    "size, text",
    [(0, "0 Bytes"), (1536, "1.5 KiloBytes"), (2**50, "1 PB"), (-2048, "-2048 Bytes"),
     (1.5, "1.5 Bytes"), (2**64, "16384 PB"), (2**127, helpers.human_readable_file_size(2.0**127))],
)
def test_size_text(size: float, text: str) -> None:
    assert helpers.human_readable_file_size(size) == text


def test_gzip_threads_setting() -> None:
    helpers.set_gzip_threads(1000)
    assert helpers.gzip_threads() == helpers.kMaxGzipThreads
    helpers.set_gzip_threads(0)
    assert helpers.gzip_threads() >= 1


def test_gzip_round_trip_and_limit() -> None:
    data = os.urandom(300_000) + bytes(300_000)
    packed = helpers.gzip(data)
    assert packed[:2] == b"\x1f\x8b"
    assert helpers.gunzip(packed) == data
    assert helpers.gunzip(memoryview(packed)) == data
    with pytest.raises(trelmovane.FormatError, match="more than 10"):
        helpers.gunzip(packed, 10)
