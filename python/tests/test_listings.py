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


# A listing holds the database read-locked until it ends, so that every
# record comes from one state of the database.
def test_a_listing_holds_its_read_until_closed(node: Path) -> None:
    fill(3)
    writer = sqlite3.connect(node / "trelmovane.db", timeout=0)
    with database_query.read_fingers("item1") as fingers:
        next(fingers)
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            writer.execute("DELETE FROM finger")
            writer.commit()
        writer.rollback()
    assert next(fingers, None) is None
    writer.execute("DELETE FROM finger")
    writer.commit()
    writer.close()
