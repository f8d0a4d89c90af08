#!/usr/bin/env python3
"""Makes a node folder for timing the status command at a given size.

    bench/status_node.py SETUP DIR ROWS

runs the setup program SETUP (a copy of `setup`) in the new folder DIR, then
fills its database with ROWS rows of each kind and gives every owned and
shared item its data file:

- ROWS nodes with identity-sized keys (1,100 hex characters): a tenth never
  tried, a tenth tried and never answered, the rest good;
- ROWS owned items with 3 fingers each (one of them at an older version) and
  a file of 1,536 bytes each in data/local/;
- ROWS shared items with a file of 1,536 bytes each, 100 to a folder below
  data/.

The files are sparse, so that a folder of 10^6 rows of each kind fits on a
small disk. Copy `status` into DIR and run it there (or run `trelmovane-status
--node DIR`); time it with `/usr/bin/time -f '%e s %M KB'`.
"""

import os
import sqlite3
import subprocess
import sys

FILE_BYTES = 1536
PER_FOLDER = 100


def fill_database(database: str, rows: int) -> None:
    connection = sqlite3.connect(database)
    numbers = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
    last = rows - 1
    with connection:
        connection.execute(
            numbers + "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails, "
            "last_connection_unixtime) "
            "SELECT '10.' || (i / 65536 % 256) || '.' || (i / 256 % 256) || '.' || (i % 256), "
            "1024 + i % 60000, printf('%04d', i % 10000) || hex(randomblob(548)), "
            "CASE i % 10 WHEN 0 THEN 0 WHEN 1 THEN 2 ELSE 5 END, "
            "CASE i % 10 WHEN 0 THEN 0 WHEN 1 THEN 2 ELSE 1 END, "
            "CASE i % 10 WHEN 0 THEN 0 WHEN 1 THEN 0 ELSE '2026-12-16 12:00:00' END FROM n",
            (last,))
        connection.execute(
            numbers + "INSERT INTO data_owned (name, originalfilename, data_version, key, iv, "
            "pubkey) SELECT 'item' || i, 'original' || i || '.pdf', 2, 'k', 'v', 'OWN' FROM n",
            (last,))
        connection.execute(
            numbers + "INSERT INTO finger (nodeid, dataid, data_version, connection_tries, "
            "connection_fails) SELECT (i * 3 + j) % ? + 1, i + 1, CASE j WHEN 2 THEN 1 ELSE 2 "
            "END, 4, j FROM n, (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2) "
            "ORDER BY i, j",
            (last, rows))
        connection.execute(
            numbers + "INSERT INTO data_shared (name, pubkey) "
            "SELECT 'shared' || i, 'peer' || (i % 1000) FROM n",
            (last,))
    connection.close()


def sparse_file(path: str) -> None:
    with open(path, "wb") as file:
        file.truncate(FILE_BYTES)


def make_files(folder: str, rows: int) -> None:
    local = os.path.join(folder, "data", "local")
    os.makedirs(local, exist_ok=True)
    for i in range(rows):
        sparse_file(os.path.join(local, f"item{i}.aes"))
    for i in range(rows):
        shared = os.path.join(folder, "data", f"shared{i // PER_FOLDER}")
        if i % PER_FOLDER == 0:
            os.makedirs(shared)
        sparse_file(os.path.join(shared, f"shared{i}"))


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    setup, folder, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(folder)
    program = os.path.join(folder, "setup")
    subprocess.run(["cp", setup, program], check=True)
    subprocess.run([program], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    os.remove(program)
    fill_database(os.path.join(folder, "trelmovane.db"), rows)
    make_files(folder, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
