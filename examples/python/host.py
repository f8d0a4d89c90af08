"""A small Python host of a Trelmovane node: it sets up a node folder,
registers peers, makes the address list of an owned item, signs it, and
prints figures like those of the status command.

Usage: python3 host.py NODE_FOLDER   (made when missing; a folder that setup
prepared is used as it is)
"""

import os
import sys
from pathlib import Path

import trelmovane
from trelmovane import (
    accept_swicharoo,
    address_registry,
    database_connection,
    database_query,
    generate_database,
    helpers,
    locator,
    rsa_helper,
)


def set_up(node: Path) -> rsa_helper.KeyPair:
    """The node's folder and database, with an identity (made here when missing)."""
    node.mkdir(parents=True, exist_ok=True)
    os.chdir(node)
    locator.set_module_path(node)  # the database lives beside the node's data
    (node / "trans").mkdir(exist_ok=True)
    if not database_connection.database_exists():
        generate_database.create_software_database()
    identity = rsa_helper.get_rsa_keypair(noerror=True)
    if identity is None:
        identity = rsa_helper.generate_rsa_keypair(4096)  # takes seconds; other threads run on
        database_query.set_rsa_hex_keys(
            rsa_helper.private_key_hex(identity.private_key),
            rsa_helper.public_key_hex(identity.public_key),
        )
    return identity


def register_peers(peers: dict[str, tuple[str, int]]) -> list[int]:
    ids = []
    for key, (ip, port) in peers.items():
        database_query.insert_node(ip, port, key, "example host")
        node_id = database_query.get_nodeid_from_rsapubkey(key)
        database_query.update_node_quality(node_id, True)
        ids.append(node_id)
    return ids


def own_item(name: str, my_key: str, holders: list[int]) -> int:
    """An owned item held by `holders`, with its translation file."""
    item = database_query.get_link_dataid_by_name(name)
    if item is None:
        database_connection.insert(
            "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey, wanted_fingers)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            [name, f"{name}.tar", "k", "1", my_key, 3],
        )
        item = database_query.get_link_dataid_by_name(name)
        assert item is not None
        for node_id in holders:
            database_query.insert_finger(node_id, item)
        address_registry.create_address_registry_file(name)
    address_registry.set_addresses(name)
    return item


def main() -> int:
    node = Path(sys.argv[1] if len(sys.argv) > 1 else "node").resolve()
    try:
        identity = set_up(node)
        my_key = rsa_helper.public_key_hex(identity.public_key)
        peers = register_peers({"peer-one": ("203.0.113.5", 46001),
                                "peer-two": ("198.51.100.7", 46002)})
        item = own_item("photos", my_key, peers)
        with database_connection.open_node_database() as connection:  # closed after the block
            for row in connection.execute("SELECT ip, port FROM node ORDER BY id"):
                print("known node:", ":".join(map(str, row)))

        address_list = database_query.get_address_list(item)
        signature = rsa_helper.create_digest(address_list.encode(), identity.private_key)
        signed = rsa_helper.verify_digest(address_list.encode(), identity.public_key, signature)
        print(f"address list: {address_list.count(',') + 1} entries, signature verified: {signed}")

        health = database_query.read_replica_health()
        lacking = sum(1 for item_health in health.items if item_health.lacks_copies)
        shared = accept_swicharoo.get_shared_files_size()
        decision = accept_swicharoo.decide_swicharoo(0, 10 << 20)
        print(f"owned items: {health.item_count}, lacking copies: {lacking}")
        print(f"shared storage: {helpers.human_readable_file_size(shared)}")
        print(f"a 10 MiB swap: {'accept' if decision.accepted else 'refuse'} ({decision.rule.name})")
        database_query.flush_known_nodes()
    except (trelmovane.Error, OSError, ValueError) as error:
        print(f"host: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
