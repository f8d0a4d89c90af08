"""The cost of calling the library from Python: each call timed from Python
and, in the same run, from C++ (python_overhead_counterpart), both the best
of several rounds, each the mean of a batch of calls.

Usage: python3 bench/python_overhead.py BUILD_DIR
  BUILD_DIR: a Release build with TRELMOVANE_PYTHON and
  TRELMOVANE_BUILD_BENCHMARKS on (see bench/README.md).
"""

import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

build = Path(sys.argv[1]).resolve()
sys.path.insert(0, str(build / "python"))

import trelmovane  # noqa: E402
from trelmovane import (  # noqa: E402
    database_query,
    encryption,
    generate_database,
    helpers,
    rsa_helper,
)


PASSES = 3


def best_nanoseconds_per_call(rounds: int, calls: int, call: Callable[[], object]) -> float:
    best = 0.0
    for round_number in range(rounds):
        start = time.perf_counter_ns()
        for _ in range(calls):
            call()
        per_call = (time.perf_counter_ns() - start) / calls
        if round_number == 0 or per_call < best:
            best = per_call
    return best


def python_figures(queries: database_query.OnNode, key: rsa_helper.Key,
                   data: bytes) -> dict[str, float]:
    figures = {
        "is_my_ip_port": best_nanoseconds_per_call(
            5, 200, lambda: queries.is_my_ip_port("127.0.0.1", 46000)),
        "human_readable_file_size": best_nanoseconds_per_call(
            5, 200000, lambda: helpers.human_readable_file_size(1234567)),
        "create_digest": best_nanoseconds_per_call(
            5, 200, lambda: rsa_helper.create_digest(b"short", key)),
    }
    figures["gzip_64MiB"] = best_nanoseconds_per_call(1, 1, lambda: helpers.gzip(data))
    cipher = encryption.CipherHelper()
    figures["aes_ctr_64MiB"] = best_nanoseconds_per_call(5, 1, lambda: cipher.encrypt(data))
    return figures


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="trelmovane-bench-") as name:
        # Both sides reach the node through a Node made on its folder.
        folder = Path(name)
        generate_database.create_software_database(folder)
        key = rsa_helper.generate_rsa_keypair(2048).private_key
        (folder / "key.hex").write_text(rsa_helper.private_key_hex(key))
        # The two sides take turns, so that a busy spell of the machine
        # meets both; each figure is the best of the passes.
        cpp: dict[str, float] = {}
        python: dict[str, float] = {}
        with trelmovane.Node(folder) as node:
            queries = node.database_query
            for _ in range(PASSES):
                counterpart = subprocess.run(
                    [str(build / "bench" / "python_overhead_counterpart"), str(folder),
                     str(folder / "key.hex")], check=True, capture_output=True, text=True)
                for line in counterpart.stdout.splitlines():
                    figure, ns = line.split()
                    cpp[figure] = min(float(ns), cpp.get(figure, float("inf")))
                data = (folder / "bulk.bin").read_bytes()
                for figure, ns_python in python_figures(queries, key, data).items():
                    python[figure] = min(ns_python, python.get(figure, float("inf")))
    print(f"{'figure':<26}{'C++':>14}{'Python':>14}{'overhead':>12}{'ratio':>8}")
    for figure, ns in cpp.items():
        print(f"{figure:<26}{ns:>11.0f} ns{python[figure]:>11.0f} ns"
              f"{python[figure] - ns:>9.0f} ns{python[figure] / ns:>8.3f}")


if __name__ == "__main__":
    assert trelmovane.Error
    main()
