"""What the Makefile does for a new user: `make demo` alone, the README's
first command, leaves the modules importable from `.venv` and builds them
without a word from SWIG; `make test` ends by listing every C++ test it
skipped, with the reason the test gave."""

import os
import pathlib
import re
import shlex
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
    """The files of this checkout that git tracks, as a clone of it has them:
    no .venv. Its scripts/setup.sh is a stand-in that makes the .venv when
    make runs it, as the real one does, but from this environment's packages
    and tools (a .pth file and links) instead of a download of them."""
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True)
    if listed.returncode != 0:
        pytest.fail("not a git checkout: " + listed.stderr.decode(errors="replace"))
    for name in listed.stdout.decode().split("\0"):
        source = ROOT / name
        if name and source.is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, folder / name)
    # The tools beside this environment's interpreter (sys.executable may be
    # a wrapper elsewhere, as make tsan's is).
    tools = pathlib.Path(sysconfig.get_path("scripts"))
    (folder / "scripts" / "setup.sh").write_text(f"""#!/usr/bin/env bash
# A stand-in for scripts/setup.sh: the .venv it makes, from the packages of
# the environment that runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
[ ! -x .venv/bin/python ] || exit 0
echo "setup: creating .venv"
{shlex.quote(sys.executable)} -m venv --without-pip .venv
site=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo {shlex.quote(sysconfig.get_paths()["purelib"])} > "$site/shared-packages.pth"
for tool in cmake ninja swig; do ln -s {shlex.quote(str(tools))}/$tool .venv/bin/$tool; done
""")
    return folder / ".venv"


def written_outside(plan, folder):
    """The files the shell commands of PLAN (make -n's output) redirect their
    output to outside FOLDER: absolute paths, and relative ones that leave it."""
    outside = []
    for target in re.findall(r"(?<![0-9&])>>?\s*\"?([^\s\";|&]+)", plan):
        path = pathlib.Path(os.path.normpath(folder / target))
        if target != "/dev/null" and folder not in path.parents:
            outside.append(target)
    return outside


def test_make_demo_alone_leaves_the_modules_importable_and_swig_quiet(tmp_path):
    clone = tmp_path / "tarn"
    venv = fresh_clone(clone)
    # What every target would run in a clone without .venv: no output goes
    # outside it (the path file of the environment once went to the root:
    # its folder was asked before the environment existed).
    for target in ("build", "demo", "test", "test-sdk", "test-python", "bench", "soak", "asan", "tsan",
                   "package-check", "clean"):
        planned = subprocess.run(["make", "-n", target], cwd=clone, capture_output=True, text=True, timeout=120,
                                 env=user_environment())
        assert planned.returncode == 0, target + ": " + planned.stderr
        assert written_outside(planned.stdout, clone) == [], target + ":\n" + planned.stdout
    assert not venv.exists()
    root_file = pathlib.Path("/tarn-dev.pth")
    before = root_file.stat().st_mtime_ns if root_file.exists() else None
    # Built without optimisation (a build type of no flags), in a third of
    # the time: what the build leaves behind and what SWIG says are the same.
    done = subprocess.run(["make", "demo"], cwd=clone, capture_output=True, text=True, timeout=1500,
                          env=user_environment(CMAKE_BUILD_TYPE="Unoptimised"))
    printed = done.stdout + done.stderr
    assert done.returncode == 0, printed[-6000:]
    assert "setup: creating .venv" in printed and "demo: run (examples/demo.py)" in printed
    assert re.findall(r".*: Warning \d+: .*", printed) == []
    assert (root_file.stat().st_mtime_ns if root_file.exists() else None) == before, "make wrote /tarn-dev.pth"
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
    # make test lists them last, after pytest's own list, whatever the tests'
    # outcome: here with a Python test that fails (the C++ tests and the
    # Python tests narrowed, the build taken as it is).
    failing = tmp_path / "test_fails.py"
    failing.write_text("def test_fails():\n    assert False, 'meant to fail'\n")
    # (Its own results file: that of the make test that may be running these
    # tests is read once they end.)
    ran = subprocess.run(["make", "-o", "build", "test", f"BUILD={BUILD}", f"CTEST_RESULTS={tmp_path / 'make.xml'}",
                          r"CTEST_ARGS=-R ^Corpus\.",
                          f"PYTEST_ARGS=-p no:cacheprovider {failing}"], cwd=ROOT, capture_output=True, text=True,
                         timeout=300, env=user_environment(TARN_GENICAM_CORPUS=str(tmp_path / "none")))
    assert ran.returncode != 0, ran.stdout + ran.stderr
    lines = ran.stdout.splitlines()
    failed = [index for index, line in enumerate(lines) if "1 failed" in line]
    listed = [index for index, line in enumerate(lines) if "C++ tests skipped" in line]
    assert failed and listed and failed[-1] < listed[-1], ran.stdout
    assert [line for line in lines[listed[-1] + 1:] if line.startswith("SKIPPED Corpus.")] == lines[listed[-1] + 1:]
    assert len(lines[listed[-1] + 1:]) == 2, ran.stdout
