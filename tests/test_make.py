"""What the Makefile does for a new user: `make test` ends by listing every
C++ test it skipped, with the reason the test gave."""

import os
import pathlib
import re
import subprocess
import sys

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
