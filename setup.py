"""The build of the Python package trelmovane (metadata in pyproject.toml).

The extension trelmovane._trelmovane is built by CMake, for the interpreter
that runs this build (its headers and its extension suffix), so that a venv
or any other Python 3 can install the package:

    python3 -m pip install --no-build-isolation .
    python3 -m pip wheel --no-build-isolation --no-deps -w dist .

CMake configures the whole project in Release, without the test suite, in
the setuptools build folder (build/pip/temp.*/cmake), and builds only the
module's target. Environment variables:
    CMAKE_ARGS                   more arguments for the configure step
                                 (-DCMAKE_CXX_FLAGS=..., -DCMAKE_BUILD_TYPE=...)
    CMAKE_BUILD_PARALLEL_LEVEL   how many compile jobs run at once
"""

import os
import shlex
import shutil
import subprocess
import sysconfig
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Below the project's own build folder, beside the CMake builds of the Makefile.
BUILD_BASE = Path("build") / "pip"


def project_version() -> str:
    """The one version of the project, as scripts/version reads it."""
    reader = ROOT / "scripts" / "version"
    return subprocess.run(
        [sys.executable, str(reader)], check=True, capture_output=True, text=True
    ).stdout.strip()


class CMakeExtension(Extension):
    """An extension module that the CMake target `target` builds."""

    def __init__(self, name: str, target: str) -> None:
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not isinstance(ext, CMakeExtension):
            raise TypeError(f"{ext.name} is not built by CMake")
        build = Path(self.build_temp).resolve() / "cmake"
        self.configure(build)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(self.parallel or os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs], check=True)
        built = build / "python" / "trelmovane" / f"{ext.target}{sysconfig.get_config_var('EXT_SUFFIX')}"
        if not built.is_file():
            raise RuntimeError(f"CMake did not build {built.name} for {sys.executable}")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)

    def configure(self, build: Path) -> None:
        command = ["cmake", "-S", str(ROOT), "-B", str(build)]
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            command += ["-G", "Ninja"]
        command += [
            f"-DCMAKE_BUILD_TYPE={'Debug' if self.debug else 'Release'}",
            "-DTRELMOVANE_BUILD_TESTS=OFF",
            "-DTRELMOVANE_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        command += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(command, check=True)


(ROOT / BUILD_BASE).mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    packages=["trelmovane"],
    package_dir={"trelmovane": "python/trelmovane"},
    package_data={"trelmovane": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("trelmovane._trelmovane", target="_trelmovane")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
)
