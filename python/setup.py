"""Builds the compiled module _tavenh and the three libraries with the project's own CMake build
(the source tree around this folder), and puts them into the package, where they find each
other through $ORIGIN. Needs cmake, a C++20 compiler, Highway (libhwy-dev), python3-dev and
pybind11: scripts/install-deps.sh build python."""

import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "include" / "tavenh32.h").is_file():
            sys.exit(f"tavenh: the library's sources are not at {ROOT}; install from the repository's python/ folder")
        build = Path(self.build_temp).resolve() / "cmake"
        stage = Path(self.build_temp).resolve() / "stage"
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        configure = [
            "cmake",
            "-S", str(ROOT),
            "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTAV_BUILD_PYTHON=ON",
            "-DTAV_BUILD_TESTS=OFF",
            "-DTAV_BUILD_TOOL=OFF",
            "-DTAV_BUILD_EXAMPLES=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake looks for pybind11's own package files
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_tavenh", "--parallel"], check=True)
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.run(
            ["cmake", "--install", str(build), "--component", "python", "--prefix", str(stage)], check=True
        )
        package.mkdir(parents=True, exist_ok=True)
        for path in sorted((stage / "tavenh").iterdir()):
            # The module, and each library once, under the name it is loaded by (the soname link).
            if path.name.startswith("_tavenh") or path.is_symlink():
                shutil.copy(path, package / path.name)


setup(ext_modules=[Extension("tavenh._tavenh", sources=[])], cmdclass={"build_ext": CMakeBuild})
