"""The Trelmovane node library as a Python module.

One submodule per module of the C++ library, each operation under its
library name and documented by the contract of its C++ header, in Python's
words:

    locator, node_folder, database_connection, configuration,
    generate_database, database_query, rsa_helper, encryption,
    accept_swicharoo, address_registry, helpers

The submodules' functions work on the default node: its database in the
program directory (node_folder.program_directory), its key files, trans/ and
data/ below the working directory. trelmovane.Node(folder) is one node made
from its folder; each submodule is an attribute of it, with the same
functions on that node's files:

    with trelmovane.Node("/srv/nodes/a") as node:
        node.database_query.get_node_data(7)
        node.configuration.get_integer_setting("port")

Several nodes may be used at once, from any threads; no call changes a
directory of the process.

Missing values are None, byte strings are bytes (any contiguous buffer is
accepted as input), rows are tuples, address maps are dicts in insertion
order, records are named tuples, and a port is an int or a str. Errors:

    trelmovane.Error and its kinds      what the library refuses or fails at
                                        (DatabaseError has .code and .file)
    OSError (FileNotFoundError, ...)    file-system failures, with errno and
                                        the path as filename
    ValueError                          a value that the operation refuses
    TypeError                           an argument of the wrong type

Where the library would otherwise end the process (the database exists where
it is to be created, the node database is missing, the node's key pair is
missing), this module has it raise instead, from its import on, printing
nothing: FileExistsError, FileNotFoundError (both with the database as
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
    Node,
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
    "Node",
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
