"""Calls that compute or wait let other Python threads run."""

import os
import threading
import time
from collections.abc import Callable

from trelmovane import encryption, helpers, rsa_helper


def ticks_during(call: Callable[[], object]) -> int:
    """How often another thread ran while `call` ran, away from its edges."""
    ticks: list[float] = []
    done = threading.Event()

    def tick() -> None:
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0001)

    thread = threading.Thread(target=tick)
    thread.start()
    time.sleep(0.05)
    start = time.monotonic()
    call()
    end = time.monotonic()
    done.set()
    thread.join()
    margin = (end - start) / 10
    return sum(1 for t in ticks if start + margin < t < end - margin)


def test_gzip_releases_the_gil() -> None:
    helpers.set_gzip_threads(1)
    data = os.urandom(16 << 20)
    try:
        assert ticks_during(lambda: helpers.gzip(data)) >= 10
    finally:
        helpers.set_gzip_threads(0)


def test_key_generation_and_cipher_release_the_gil() -> None:
    assert ticks_during(lambda: rsa_helper.generate_rsa_keypair(2048)) >= 10
    cipher = encryption.CipherHelper()
    data = bytes(64 << 20)
    assert ticks_during(lambda: cipher.encrypt(data)) >= 5
