"""The type aliases of the package's signatures. The submodules that name
one in their stubs carry it at run time too (database_connection.Params,
configuration.SettingValue, rsa_helper.TextOrBytes), so that annotations
which import it also run."""

import os
import typing

# A column value as SQLite stores it: None (NULL), int, float, str or bytes.
Value = typing.Union[None, int, float, str, bytes]
# Bytes accepted as input: any contiguous buffer.
Buffer = typing.Union[bytes, bytearray, memoryview]
Port = typing.Union[int, str]
PathLike = typing.Union[str, os.PathLike[str]]
# The values bound to a statement's placeholders, in order.
Params = typing.Sequence[Value]
# A setting's value: None where it is missing.
SettingValue = typing.Union[None, int, str]
# A message: text (signed as its UTF-8 bytes) or bytes.
TextOrBytes = typing.Union[str, Buffer]
