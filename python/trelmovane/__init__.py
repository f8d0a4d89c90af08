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
node's key pair is missing). The operations of this module that can meet them
check first and raise instead: FileExistsError, FileNotFoundError, and
NotFoundError. A second process that removes or creates the database between
the check and the operation can still end the process.

Lines that the library prints go to sys.stdout, in order. Operations that
wait or compute release the GIL (their docstrings say so).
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
from trelmovane._trelmovane import __version__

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

from trelmovane import _types

# The aliases that the stubs of these submodules name.
database_connection.Params = _types.Params
configuration.SettingValue = _types.SettingValue
rsa_helper.TextOrBytes = _types.TextOrBytes

# `import trelmovane.helpers` finds the submodules of the extension.
for _name in __all__:
    if _name.islower():
        _sys.modules[f"{__name__}.{_name}"] = globals()[_name]
