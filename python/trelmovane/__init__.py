"""The Trelmovane node library as a Python module.

One submodule per module of the C++ library, each operation under its C++
name and documented by the contract of its C++ header:

    locator, node_folder, database_connection, configuration,
    generate_database, database_query, rsa_helper, encryption,
    accept_swicharoo, address_registry, helpers

The contracts speak C++; in Python, "none" is None, Bytes are bytes, rows are
tuples, address maps are dicts in insertion order, structs are named tuples,
and a port is an int or a str. "Throws" means raises:

    trelmovane::Error and its kinds        trelmovane.Error and its kinds
                                           (DatabaseError has .code and .file)
    std::filesystem::filesystem_error,     OSError (FileNotFoundError, ...) with
    std::system_error                      errno and the path as filename
    std::invalid_argument                  ValueError
    a wrong argument type                  TypeError

The C++ library ends the process in three cases (status -1, -2, -7: the
database exists where it is to be created, the node database is missing, the
node's key pair is missing). This module has them raised instead, from its
import on, as FileExistsError, FileNotFoundError (both with the database as
filename) and NotFoundError. A database that goes away while a call runs
makes the call raise (FileNotFoundError, or DatabaseError when SQLite could
not open it), never end the interpreter.

Lines that the library prints go to sys.stdout, in order; a KeyboardInterrupt
or SystemExit raised by sys.stdout while it writes reaches the caller as
raised. The library's log records (the swap policy's refusals, at INFO) go
to the logger "trelmovane" of logging. Operations that wait or compute
release the GIL (their docstrings say so).
"""

import sys as _sys

from trelmovane._trelmovane import (
    AddressEntry,
    CompressionError,
    CryptoError,
    DatabaseError,
    Error,
    FormatError,
    NetworkError,
    NotFoundError,
    accept_swicharoo,
    address_registry,
    configuration,
    database_connection,
    database_query,
    encryption,
    generate_database,
    helpers,
    locator,
    node_folder,
    rsa_helper,
)

__all__ = [
    "AddressEntry",
    "CompressionError",
    "CryptoError",
    "DatabaseError",
    "Error",
    "FormatError",
    "NetworkError",
    "NotFoundError",
    "accept_swicharoo",
    "address_registry",
    "configuration",
    "database_connection",
    "database_query",
    "encryption",
    "generate_database",
    "helpers",
    "locator",
    "node_folder",
    "rsa_helper",
]

# `import trelmovane.helpers` finds the submodules of the extension.
for _name in __all__:
    if _name.islower():
        _sys.modules[f"{__name__}.{_name}"] = globals()[_name]
