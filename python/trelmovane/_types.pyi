import os
from typing import Union

# A column value as SQLite stores it: None (NULL), int, float, str or bytes.
Value = Union[None, int, float, str, bytes]
# Bytes accepted as input: any contiguous buffer.
Buffer = Union[bytes, bytearray, memoryview]
Port = Union[int, str]
PathLike = Union[str, os.PathLike[str]]
