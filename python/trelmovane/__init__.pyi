from typing import NamedTuple

from trelmovane import (
    accept_swicharoo as accept_swicharoo,
    address_registry as address_registry,
    configuration as configuration,
    database_connection as database_connection,
    database_query as database_query,
    encryption as encryption,
    generate_database as generate_database,
    helpers as helpers,
    locator as locator,
    node_folder as node_folder,
    rsa_helper as rsa_helper,
)

__version__: str

class Error(Exception): ...

class DatabaseError(Error):
    code: int
    file: str

class CryptoError(Error): ...
class CompressionError(Error): ...
class FormatError(Error): ...
class NotFoundError(Error): ...
class NetworkError(Error): ...

class AddressEntry(NamedTuple):
    ip: str
    port: str
