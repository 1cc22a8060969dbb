"""`make demo`'s program, examples/demo.py, runs to its end with every road
it shows taken: discovery, the receive road and the transmit road (each in a
network namespace of its own), with no Python package beyond what the
package installs (those the tests have besides, Pillow among them, out of
reach)."""

import pathlib
import subprocess
import sys

import pytest

import netns
from children import TEST_PACKAGES, few_failed_and_counted, without_modules

DEMO = pathlib.Path(__file__).resolve().parents[1] / "examples" / "demo.py"


def test_the_demo_takes_every_road(tmp_path):
    if not netns.available():
        pytest.skip("network namespaces are not available here")
    done = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=180,
                          env=without_modules(tmp_path, *TEST_PACKAGES))
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert "skipped" not in done.stdout, done.stdout
    for line in ("search: OK, 1 interface(s), 1 device(s)", "the receive module finds it (OK)",
                 "the device's register holds 7", "aravis received frame"):
        assert line in done.stdout, done.stdout
    assert few_failed_and_counted(done.stdout), done.stdout
