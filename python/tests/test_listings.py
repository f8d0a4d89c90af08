"""The status listings as records and iterators, read as the database is."""
import sqlite3
from pathlib import Path

import pytest

from trelmovane import accept_swicharoo, database_connection, database_query


def fill(items: int) -> None:
    database_connection.insert(
        "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES "
        "('198.51.100.7', '46001', 'n1', 3, 2), ('198.51.100.8', '46002', 'n2', 0, 0)")
    database_connection.insert(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO data_owned (name, originalfilename, key, wanted_fingers) "
        "SELECT 'item' || i, 'file' || i, 'k', 2 FROM n", [items])
    database_connection.insert(
        "INSERT INTO finger (nodeid, dataid, data_version, connection_tries) VALUES "
        "(1, 1, 1, 4), (2, 1, 1, 0)")


# Beyond the 1,000 records that a counted listing holds, it reads its
# statement a second time: both ways give the same records.
@pytest.mark.parametrize("items", [3, 1205])
def test_owned_data_and_health_count_then_iterate(node: Path, items: int) -> None:
    fill(items)
    (node / "data" / "local" / "item1.aes").write_bytes(b"x" * 1536)
    owned = database_query.read_owned_data()
    assert owned.item_count == items
    listed = list(owned.items)
    assert len(listed) == items
    assert listed[0] == database_query.OwnedItem(1, "item1", "file1", 1, 2, 2, 1536)
    assert listed[-1].name == f"item{items}" and listed[-1].file_size is None
    assert next(owned.items, None) is None

    health = database_query.read_replica_health()
    assert health.item_count == items
    first = next(health.items)
    assert (first.name, first.current_fingers, first.lacks_copies) == ("item1", [1, 2], False)
    assert sum(1 for _ in health.items) == items - 1


def test_nodes_fingers_shared_and_limits(node: Path) -> None:
    fill(1)
    nodes = database_query.read_known_nodes()
    assert nodes.groups == database_query.NodeGroups(good=1, new_or_bad=0, never_connected=1)
    assert list(nodes.good_nodes) == [database_query.GoodNode("198.51.100.7", "46001", 3, 2)]

    fingers = database_query.read_fingers("item1")
    assert fingers is not None
    assert [(f.id, f.nodeid, f.connection_tries) for f in fingers] == [(1, 1, 4), (2, 2, 0)]
    assert database_query.read_fingers("nothing") is None

    (node / "data" / "7").mkdir()
    (node / "data" / "7" / "blob").write_bytes(b"x" * 2048)
    assert database_query.get_shared_summary() == database_query.SharedSummary(0, 2048)
    assert accept_swicharoo.get_swap_limits() == accept_swicharoo.SwapLimits(
        16 << 30, 64 << 20, 65536)


# The loops that a host writes over a listing, each writing to the node at
# every record: a listing that held its read would make each write wait for
# the busy timeout and fail with "database is locked".
def test_writes_inside_a_loop_over_a_listing(node: Path) -> None:
    fill(1001)
    database_connection.insert(
        "INSERT INTO node (ip, port, pubkey, connection_tries) VALUES ('198.51.100.9', '3', 'n3', 5)")
    database_connection.insert(
        "INSERT INTO finger (nodeid, dataid, data_version) VALUES (1, 1, 1)")

    good = []
    for listed in database_query.read_known_nodes().good_nodes:
        good.append(listed.port)
        database_query.update_node_quality(1 if listed.port == "46001" else 3, True)
    assert good == ["46001", "3"]
    assert database_connection.query_all(
        "SELECT connection_tries FROM node ORDER BY id") == [(4,), (0,), (6,)]

    fingers = database_query.read_fingers("item1")
    assert fingers is not None
    ids = []
    for finger in fingers:
        ids.append(finger.id)
        database_query.update_finger_quality(0, finger.id, False)
    assert ids == [1, 2, 3]
    assert database_connection.query_all(
        "SELECT connection_fails FROM finger ORDER BY id") == [(1,), (1,), (1,)]

    owned = database_query.read_owned_data()
    assert owned.item_count == 1001
    for item in owned.items:
        database_query.set_owned_data_version(item.id, 5)
    assert database_connection.query_one(
        "SELECT COUNT(*) FROM data_owned WHERE data_version = 5") == 1001


# A listing kept after a break holds no lock: another connection that does
# not wait at all writes at once, and the listing goes on afterwards.
def test_a_listing_kept_after_a_break_lets_writers_in(node: Path) -> None:
    fill(700)
    owned = database_query.read_owned_data()
    for item in owned.items:
        if item.id == 300:
            break
    writer = sqlite3.connect(node / "trelmovane.db", timeout=0)
    writer.execute("DELETE FROM data_owned WHERE id = 650")
    writer.commit()
    writer.close()
    rest = [item.id for item in owned.items]
    assert rest == [i for i in range(301, 701) if i != 650]


# A name with a NUL names no file: the item is listed as one without its file.
@pytest.mark.parametrize("name", ["'a' || char(0) || 'b'", "X'610062'"])
def test_an_item_whose_name_holds_a_nul_is_listed(node: Path, name: str) -> None:
    database_connection.insert(
        "INSERT INTO data_owned (name, originalfilename, key) VALUES (" + name + ", 'x', 'k'), "
        "('report', 'r', 'k')")
    (node / "data" / "local" / "a.aes").write_bytes(b"x")
    (node / "data" / "local" / "report.aes").write_bytes(b"x" * 3)
    owned = database_query.read_owned_data()
    assert [(item.name, item.file_size) for item in owned.items] == [
        ("a\0b" if name.startswith("'") else b"a\0b", None), ("report", 3)]
    health = database_query.read_replica_health()
    assert [item.file_size for item in health.items] == [None, 3]
