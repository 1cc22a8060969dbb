"""Started by every interpreter that scripts/tsan/python runs (make tsan):
the sanitizer's runtime, preloaded into this interpreter, leaves its
environment, so that the programs it starts (a shell first, mostly) run
without it, and the Python programs among them start through the wrapper
again. Then the sitecustomize this one stands before on the path, if any,
runs (a test's own, which refuses modules)."""

import importlib.machinery
import importlib.util
import os
import sys

_runtime = os.environ.get("TARN_TSAN_RUNTIME")
_preload = [entry for entry in os.environ.get("LD_PRELOAD", "").split(":") if entry and entry != _runtime]
if _preload:
    os.environ["LD_PRELOAD"] = ":".join(_preload)
else:
    os.environ.pop("LD_PRELOAD", None)
if os.environ.get("TARN_TSAN_WRAPPER"):
    sys.executable = os.environ["TARN_TSAN_WRAPPER"]


def _next_sitecustomize():
    here = os.path.dirname(os.path.abspath(__file__))
    path = [entry for entry in sys.path if os.path.abspath(entry or os.curdir) != here]
    found = importlib.machinery.PathFinder.find_spec("sitecustomize", path)
    if found is not None and found.loader is not None:
        module = importlib.util.module_from_spec(found)
        sys.modules[__name__] = module
        found.loader.exec_module(module)


_next_sitecustomize()
