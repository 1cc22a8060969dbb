"""The software device obeys its controller only: plain GigE Vision clients
and hosts on loopback and across a veth pair. A client without control may
read and take control, and nothing else."""

import pathlib

import pytest

CHILD = pathlib.Path(__file__).resolve().with_name("device_access_child.py")

ACCESS_DENIED = 0x8006
WHERE = ["loopback", "veth"]


@pytest.mark.parametrize("where", WHERE)
def test_writes_need_control(isolated, where):
    out = isolated(CHILD, "writes", where)
    assert out["refused"] == [ACCESS_DENIED] * 5
    assert out["unchanged"] == [[0, 0], [0, 0], [0, 0]]
    assert out["without control"] == 0
    # The same writes from the controller: the stream goes there, and ends
    # with the session.
    assert out["control"] == 0 and out["accepted"] == [0] * 4
    assert out["with control"] is True
    assert out["released"] == 0 and out["after release"] == 0
    assert out["sessions"] == [1, 1] and out["stop"] == "OK"
