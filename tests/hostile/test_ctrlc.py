"""Ctrl-C is never lost in a callback: one that lands in a callback the SDK
runs on the main thread is raised by the SDK call that ran it (and not
reported as the callback's failure); a stop, close or destruction that
waits for another thread's callback ends on Ctrl-C at once, and the object
finishes ending by itself once the callback has returned, while the
callbacks that belong to the calling thread still run there, one at a time
and in order (ctrlc_child.py)."""

import pathlib

import pytest

CHILD = pathlib.Path(__file__).resolve().parent / "ctrlc_child.py"


def run(isolated, mode, case):
    out = isolated(CHILD, mode, case, timeout=180)
    assert out.get("done"), out
    return out


@pytest.mark.parametrize("callback", ["register", "handler", "device-sink", "source", "user-set", "trigger",
                                      "pipeline-sink", "controller-sink"])
def test_ctrl_c_in_a_callback_on_the_main_thread_is_raised_by_the_call(isolated, callback):
    out = run(isolated, "inside", callback)
    # "handler": a signal whose handler of the program's own raises Stopped.
    assert out["raised"][0] == ("Stopped" if callback == "handler" else "KeyboardInterrupt"), out
    # The handler raised inside the callback, which the call did not run on.
    assert "not interrupted" not in out["calls"]
    assert "In method" not in out["stdout"], out["stdout"]  # no report of a failed callback
    assert out["again"] == "OK"


@pytest.mark.parametrize("case", ["device-stop", "device-delete", "device-drop", "map-lock", "source-stop",
                                  "pipeline-stop", "pipeline-delete", "pipeline-reset", "pipeline-count",
                                  "pipeline-restart", "stream-close", "stream-free", "stream-delete",
                                  "controller-free"])
def test_an_end_waiting_for_another_threads_callback_ends_on_ctrl_c(isolated, case):
    out = run(isolated, "waiting", case)
    name, seconds = out["raised"]
    # SIGINT comes 0.3 s into the call; the callback would sleep a minute.
    assert name == "KeyboardInterrupt" and seconds < 10, out
    assert "In method" not in out["stdout"], out["stdout"]
    assert all(answer == "OK" for answer in out["after"]), out
    if case == "pipeline-stop":  # a start that waits for the stop ends on Ctrl-C too
        assert out["start"][0] == "KeyboardInterrupt" and out["start"][1] < 10, out


def test_the_callbacks_of_a_start_stop_or_reset_run_on_the_thread_that_calls_it(isolated):
    """A pipeline's OnStart, OnStop and OnReset run on the thread that calls
    its Start, Stop and Reset, or destroys it, or closes, destroys or frees
    its stream; a software device's creation callbacks on the thread of its
    Start: the main thread's too, whose stops hear Ctrl-C."""
    out = run(isolated, "threads", "")
    names = ["OnStart", "OnReset", "OnStop"] + ["OnStop"] * 4 + \
        ["OnCreateCustomRegisters", "CreateRegisters", "OnCreateCustomGenApiFeatures", "CreateGenApiFeatures"]
    for thread in ("main", "other"):
        assert out["threads"][thread] == [[name, True] for name in names], (thread, out["threads"][thread])


def test_a_start_after_a_stop_that_ctrl_c_ended_waits_for_its_on_stop(isolated):
    """A start made at once after a pipeline's stop that Ctrl-C ended waits
    for that stop's OnStop, which finds the pipeline stopped."""
    out = run(isolated, "waiting", "pipeline-stop-order")
    assert out["raised"][0] == "KeyboardInterrupt" and out["start"] == "OK", out
    assert out["heard"] == [["OnStop", False], ["OnStart", True]], out
    assert out["after"] == ["OK"], out


def test_a_start_under_way_when_a_handler_destroys_the_pipeline_answers_aborted(isolated):
    """A signal handler destroys the pipeline while its Start waits for a
    stop that Ctrl-C ended: the stop's OnStop comes before the destruction
    returns, the Start answers TN_ABORTED, and no sink hears of it after."""
    out = run(isolated, "waiting", "pipeline-start-destroyed")
    assert out["raised"][0] == "KeyboardInterrupt", out
    assert out["start"] == ["returned", "ABORTED"], out
    assert out["heard"] == [["OnStop", False], ["destroyed"]], out
    assert out["after"] == ["OK"], out
