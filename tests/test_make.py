"""What the Makefile does for a new user: `make demo` alone, the README's
first command, leaves the modules importable from `.venv` and builds them
without a word from SWIG; `make test` ends by listing every C++ test it
skipped, with the reason the test gave."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("TARN_BUILD_DIR", ROOT / "build"))
LIST_SKIPS = ROOT / "scripts" / "list-ctest-skips.py"

# What a user's shell would not have: the tests' own paths and settings,
# those of the make that may run these tests, and a sanitizer's runtime.
LEFT_OUT = ("PYTHON", "TARN_", "MAKE", "MFLAGS", "LD_PRELOAD", "ASAN_", "UBSAN_")


def user_environment(**extra):
    environment = {key: value for key, value in os.environ.items() if not key.startswith(LEFT_OUT)}
    return {**environment, **extra}


def fresh_clone(folder):
    """The files of this checkout that git tracks, as a clone of it has them,
    with a .venv of its own (not a link to this one, which `make` leaves as
    it is) that takes this environment's packages and tools: no package is
    fetched again."""
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True)
    if listed.returncode != 0:
        pytest.fail("not a git checkout: " + listed.stderr.decode(errors="replace"))
    for name in listed.stdout.decode().split("\0"):
        source = ROOT / name
        if name and source.is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, folder / name)
    venv = folder / ".venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True, env=user_environment())
    asked = subprocess.run([venv / "bin" / "python", "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                           capture_output=True, text=True, check=True, env=user_environment())
    site = pathlib.Path(asked.stdout.strip())
    (site / "shared-packages.pth").write_text(sysconfig.get_paths()["purelib"] + "\n")
    # The tools beside this environment's interpreter (sys.executable may be
    # a wrapper elsewhere, as make tsan's is).
    for tool in ("cmake", "ninja", "swig"):
        (venv / "bin" / tool).symlink_to(pathlib.Path(sysconfig.get_path("scripts")) / tool)
    shutil.copy2(ROOT / "requirements-dev.txt", venv / ".requirements")  # what setup.sh installed
    return venv


def test_make_demo_alone_leaves_the_modules_importable_and_swig_quiet(tmp_path):
    clone = tmp_path / "tarn"
    venv = fresh_clone(clone)
    # Built without optimisation (a build type of no flags), in a third of
    # the time: what the build leaves behind and what SWIG says are the same.
    done = subprocess.run(["make", "demo"], cwd=clone, capture_output=True, text=True, timeout=1500,
                          env=user_environment(CMAKE_BUILD_TYPE="Unoptimised"))
    printed = done.stdout + done.stderr
    assert done.returncode == 0, printed[-6000:]
    assert "demo: run (examples/demo.py)" in printed
    assert re.findall(r".*: Warning \d+: .*", printed) == []
    # The quick start's import, from anywhere, with the environment make made.
    imported = subprocess.run(
        [venv / "bin" / "python", "-c", "import tarn_base_313 as tarn, tarn_receive_313 as rx, tarn_edge_313; "
         "print(tarn.TnString('hi'), rx.__file__)"],
        cwd=tmp_path, capture_output=True, text=True, timeout=60, env=user_environment())
    assert imported.returncode == 0, imported.stderr
    assert imported.stdout.split() == ["hi", str(clone / "build" / "python" / "tarn_receive_313.py")]


def test_make_test_ends_with_the_cpp_tests_skipped_and_why(tmp_path):
    # A C++ test that skips here: the corpus tests, pointed at no corpus.
    results = tmp_path / "results.xml"
    ran = subprocess.run([ROOT / ".venv" / "bin" / "ctest", "--test-dir", BUILD, "-R", r"^Corpus\.",
                          "--output-junit", results], capture_output=True, text=True, timeout=300,
                         env={**os.environ, "TARN_GENICAM_CORPUS": str(tmp_path / "none")})
    assert ran.returncode == 0 and "(Skipped)" in ran.stdout, ran.stdout + ran.stderr
    listed = subprocess.run([sys.executable, LIST_SKIPS, results], capture_output=True, text=True, timeout=60)
    assert listed.returncode == 0, listed.stderr
    lines = listed.stdout.splitlines()
    assert "C++ tests skipped" in lines[0]
    assert len(lines) == 3 and all(re.fullmatch(
        r"SKIPPED Corpus\.\w+: sdk/genicam/tests/corpus_test\.cpp:\d+: no GenICam corpus at .*/none "
        r"\(set TARN_GENICAM_CORPUS to the folder of its XML files\)", line) for line in lines[1:]), lines
    # make test lists them last: after ctest and after pytest's own list.
    planned = subprocess.run(["make", "-n", "test"], cwd=ROOT, capture_output=True, text=True, timeout=60,
                             env=user_environment())
    assert planned.returncode == 0, planned.stderr
    commands = [line for line in planned.stdout.splitlines() if line.strip()]
    assert "list-ctest-skips.py" in commands[-1] and "--output-junit" in planned.stdout
    assert any("pytest" in line for line in commands[:-1])
