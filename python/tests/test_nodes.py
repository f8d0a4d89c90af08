"""Several nodes in one process through trelmovane.Node, beside the default
node of the module-level functions."""

import ast
import os
import tempfile
import threading
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

import trelmovane
from trelmovane import database_connection, database_query, generate_database, node_folder, rsa_helper
from conftest import own_key

THREADS_PER_NODE = 4
ROUNDS = 15


def make_node(folder: Path, keys: rsa_helper.KeyPair) -> trelmovane.Node:
    """A new node in `folder`, made without touching a directory of the process."""
    generate_database.create_software_database(folder)
    node = trelmovane.Node(folder)
    node.database_query.set_rsa_hex_keys(rsa_helper.private_key_hex(keys.private_key),
                                         own_key(keys))
    (folder / "trans").mkdir()
    (folder / "data" / "local").mkdir(parents=True)
    return node


@pytest.fixture
def two_folders() -> Iterator[tuple[Path, Path]]:
    with tempfile.TemporaryDirectory(prefix="trelmovane-nodes-") as name:
        (Path(name) / "a").mkdir()
        (Path(name) / "b").mkdir()
        yield Path(name) / "a", Path(name) / "b"


def files_below(folder: Path) -> set[str]:
    return {path.relative_to(folder).as_posix() for path in folder.rglob("*")}


def drive(node: trelmovane.Node, label: str, worker: int) -> None:
    """A mixed run on `node`: writes, reads, draws, listings and node files, all
    named by `label` so that the rows and files of each node can be told apart."""
    query = node.database_query
    for round_ in range(ROUNDS):
        key = f"{label}-{worker}-{round_}"
        query.insert_node("192.0.2.1", 46000 + round_, key)
        node_id = query.get_nodeid_from_rsapubkey(key)
        assert query.get_node_data(node_id) == database_query.NodeData("192.0.2.1",
                                                                       str(46000 + round_), key)
        query.update_node_quality(node_id, True)
        assert query.get_random_node_id(False) is not None
        assert all(good.connection_tries >= 1 for good in query.read_known_nodes().good_nodes)
        node.database_connection.insert(
            "INSERT INTO data_owned (name, originalfilename, key, wanted_fingers) "
            "VALUES (?, 'file', 'k', 1)", [key])
        assert node.configuration.get_integer_setting("port") == 46000
        node.address_registry.create_address_registry_file(key)
        with query.read_owned_data().items as owned:
            assert all(str(item.name).startswith(label) for item in owned)


def run_together(work: list[Callable[[], None]]) -> None:
    failures: list[BaseException] = []

    def run(job: Callable[[], None]) -> None:
        try:
            job()
        except BaseException as error:  # reported by the test's own thread
            failures.append(error)

    threads = [threading.Thread(target=run, args=(job,)) for job in work]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_two_nodes_from_four_threads_each_keep_to_their_own_files(
        two_folders: tuple[Path, Path], small_keys: rsa_helper.KeyPair,
        capsys: pytest.CaptureFixture[str]) -> None:
    working_directory = os.getcwd()
    before = sorted(os.listdir(working_directory))
    program_directory = node_folder.program_directory()
    folders = dict(zip("ab", two_folders))
    nodes = {label: make_node(folder, small_keys) for label, folder in folders.items()}

    run_together([lambda node=node, label=label, worker=worker: drive(node, label, worker)
                  for label, node in nodes.items() for worker in range(THREADS_PER_NODE)])
    capsys.readouterr()

    for label, node in nodes.items():
        keys = {row[0] for row in node.database_connection.query_all("SELECT pubkey FROM node")}
        assert keys == {f"{label}-{worker}-{round_}" for worker in range(THREADS_PER_NODE)
                        for round_ in range(ROUNDS)}
        owned = node.database_query.read_owned_data()
        assert owned.item_count == THREADS_PER_NODE * ROUNDS
        # Neither node holds a file of the other's: each translation file is its own.
        assert {name for name in files_below(folders[label]) if name.startswith("trans")} == {
            "trans"} | {node_folder.translation_file(key) for key in keys}
        node.close()
    assert os.getcwd() == working_directory
    assert sorted(os.listdir(working_directory)) == before
    assert node_folder.program_directory() == program_directory


def test_a_node_is_made_from_its_folders_and_closes(two_folders: tuple[Path, Path],
                                                    small_keys: rsa_helper.KeyPair) -> None:
    program, working = two_folders
    with pytest.raises(FileNotFoundError) as missing:
        trelmovane.Node(program)
    assert missing.value.filename == str(program / node_folder.kDatabaseFileName)

    make_node(program, small_keys)
    with trelmovane.Node(program, working) as node:
        assert (node.program_directory, node.working_directory) == (str(program), str(working))
        assert node.node_folder.database_file_path() == str(
            program / node_folder.kDatabaseFileName)
        # The key files lie in the working directory.
        pair = node.rsa_helper.get_rsa_keypair()
        assert pair is not None
        assert node.rsa_helper.save_key(node_folder.kPublicKeyFile, pair.public_key)
        loaded = node.rsa_helper.load_key(node_folder.kPublicKeyFile)
        assert loaded is not None and rsa_helper.public_key_hex(loaded) == own_key(small_keys)
    assert (working / node_folder.kPublicKeyFile).is_file()
    assert not (program / node_folder.kPublicKeyFile).exists()
    # Closed, the node opens what it needs again.
    assert node.database_query.get_rsa_hex_keys().public_key == own_key(small_keys)
    with pytest.raises(FileExistsError):
        node.generate_database.create_software_database()


def test_module_functions_stay_on_the_default_node(node: Path, two_folders: tuple[Path, Path],
                                                   small_keys: rsa_helper.KeyPair) -> None:
    other = make_node(two_folders[0], small_keys)
    database_query.insert_node("192.0.2.9", 46009, "default")
    other.database_query.insert_node("192.0.2.8", 46008, "other")
    assert database_connection.query_all("SELECT pubkey FROM node") == [("default",)]
    assert other.database_connection.query_all("SELECT pubkey FROM node") == [("other",)]
    assert node_folder.database_file_path() == str(node / node_folder.kDatabaseFileName)
    # What works on no node is the same function on a node.
    assert other.helpers.human_readable_file_size is trelmovane.helpers.human_readable_file_size
    assert other.node_folder.kDatabaseFileName == node_folder.kDatabaseFileName
    assert not hasattr(other.node_folder, "set_program_directory")


def declarations(body: list[ast.stmt], method: bool) -> dict[str, list[str]]:
    """The functions and constants among `body`, each as its declarations'
    text (an overload's each); a method's without its self parameter or its
    @staticmethod."""
    found: dict[str, list[str]] = {}
    for statement in body:
        if isinstance(statement, ast.FunctionDef):
            static = [d for d in statement.decorator_list
                      if isinstance(d, ast.Name) and d.id == "staticmethod"]
            statement.decorator_list = [d for d in statement.decorator_list
                                        if not (isinstance(d, ast.Name) and d.id in (
                                            "staticmethod", "overload"))]
            if method and not static:
                del statement.args.args[0]
            found.setdefault(statement.name, []).append(ast.dump(statement))
        elif isinstance(statement, ast.AnnAssign) and isinstance(statement.target, ast.Name):
            found[statement.target.id] = [ast.dump(statement)]
    return found


# Each OnNode stub repeats its module's declarations: stubtest sees no
# signature of pybind11's, so these are held equal here, and to the run time's
# names.
@pytest.mark.parametrize("module", [name for name in trelmovane.__all__ if name.islower()])
def test_each_node_attribute_declares_its_modules_functions(module: str) -> None:
    stub = ast.parse((Path(trelmovane.__file__).parent / f"{module}.pyi").read_text("utf-8"))
    on_node = next(statement for statement in stub.body
                   if isinstance(statement, ast.ClassDef) and statement.name == "OnNode")
    methods = declarations(on_node.body, method=True)
    functions = declarations(stub.body, method=False)
    # A node may offer fewer forms (a new node is made on a folder, not a Node).
    assert {name: [form for form in forms if form not in functions.get(name, [])]
            for name, forms in methods.items()} == {name: [] for name in methods}
    runtime = getattr(trelmovane, module).OnNode
    assert set(methods) | {"CipherHelper"} >= {
        name for name in vars(runtime) if not name.startswith("_") or name in functions}
    assert all(hasattr(runtime, name) for name in methods)
    # Only what needs the default node is left out.
    assert set(functions) - set(methods) <= {"set_program_directory", "set_module_path"}
