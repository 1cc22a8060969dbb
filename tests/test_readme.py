"""Every python block of README.md runs to its end as a reader would run it:
alone, in a fresh interpreter, in a network namespace of its own, from an
empty directory, with the modules as an installation has them (the test
hooks of the build tree out of reach). A block that needs a device starts
one itself. The C++ program builds with the README's command and runs."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys

import pytest

import netns

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"


def python_blocks():
    """(line of the opening fence, code) of each python block."""
    blocks = []
    for match in re.finditer(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL):
        blocks.append((README.read_text().count("\n", 0, match.start()) + 1, match.group(1)))
    return blocks


BLOCKS = python_blocks()


def test_the_readme_has_its_examples():
    assert len(BLOCKS) >= 10


def in_a_session(argv, folder, environment=None):
    """(exit status or "a timeout", what it printed) of argv run in a network
    namespace and a session of its own: the peers it starts (and leaves
    behind if it fails) end with it."""
    output = folder / "output"
    with open(output, "w") as out:
        started = subprocess.Popen(netns.command(argv), cwd=folder, env=environment, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            returncode = started.wait(timeout=120)
        except subprocess.TimeoutExpired:
            returncode = "a timeout"
        finally:
            try:
                os.killpg(started.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            started.wait()
    return returncode, output.read_text()


@pytest.mark.parametrize("code", [code for _, code in BLOCKS], ids=[f"line{line}" for line, _ in BLOCKS])
def test_readme_block_runs(tarn, tmp_path, code):
    if not netns.available():
        pytest.skip("network namespaces are not available here")
    modules = pathlib.Path(tarn.__file__).resolve().parent
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("PYTHON", "TARN_"))}
    environment["PYTHONPATH"] = str(modules)
    returncode, printed = in_a_session([sys.executable, "-W", "error", "-c", code], tmp_path, environment)
    if returncode != 0:
        pytest.fail(f"the block ended with {returncode}:\n{printed[-4000:]}")
    # A warning at the end (a peer left running, a file left open) is
    # printed, not raised.
    assert "Exception ignored" not in printed, printed[-4000:]


def test_the_cpp_program_builds_with_the_readmes_command_and_takes_a_frame(tmp_path):
    """The C++ section: its program, built by its command line (the
    program's name the only change), finds aravis's fake camera, connects,
    and takes a frame, in a network namespace of its own."""
    if not netns.available():
        pytest.skip("network namespaces are not available here")
    if shutil.which("arv-fake-gv-camera-0.8") is None:
        pytest.skip("aravis's fake camera is not installed (Debian: aravis-tools)")
    text = README.read_text()
    section = text[text.index("## The SDK from C++"):text.index("## GenICam features")]
    program = re.search(r"^```cpp\n(.*?)^```$", section, re.MULTILINE | re.DOTALL).group(1)
    command = re.search(r"^    (g\+\+ .*?[^\\])$", section, re.MULTILINE | re.DOTALL).group(1)
    build = pathlib.Path(os.environ.get("TARN_BUILD_DIR", ROOT / "build"))
    if build != ROOT / "build" or os.environ.get("TARN_SANITIZED"):
        pytest.skip("the command names the build of build/, whose libraries need no sanitizer's runtime")
    (tmp_path / "camera.cpp").write_text(program)
    command = command.replace("camera.cpp", str(tmp_path / "camera.cpp")).replace("-o camera", f"-o {tmp_path / 'camera'}")
    built = subprocess.run(["bash", "-c", command], cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, command + "\n" + built.stderr
    returncode, printed = in_a_session(
        ["sh", "-c", 'arv-fake-gv-camera-0.8 -i 127.0.0.1 >/dev/null 2>&1 & exec "$0" 127.0.0.1', str(tmp_path / "camera")],
        tmp_path)
    assert returncode == 0 and printed == "a frame of 512 x 512\n", printed
