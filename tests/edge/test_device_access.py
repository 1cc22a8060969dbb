"""The software device, and the virtual device of the transmitters, obey
their controller only: plain GigE Vision clients and hosts on loopback and
across a veth pair. A client without control may read and take control, and
nothing else; a force IP the device cannot carry out, or that another
application's session would not survive, is refused; packets are sent again
only for the controller and the stream's receiver; the privilege register
changes control however it is written."""

import pathlib

import pytest

CHILD = pathlib.Path(__file__).resolve().with_name("device_access_child.py")

ACCESS_DENIED, ERROR = 0x8006, 0x8FFF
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
    assert out["exclusive"] == [0, [0, 3], ACCESS_DENIED, 0, [0, 2]]
    assert out["released"] == 0 and out["after release"] == 0
    assert out["sessions"] == [1, 1] and out["stop"] == "OK"


@pytest.mark.parametrize("where", WHERE)
def test_force_ip_only_as_carried_out(isolated, where):
    out = isolated(CHILD, "force_ip", where)
    assert out["a streams"] == [0] * 4
    # Another client's force IP leaves the controller's session and stream.
    assert out["from b"] == [ACCESS_DENIED, ACCESS_DENIED]
    assert out["a keeps"] == [[0, 2], 0, True]
    # An address the device cannot take fails, and changes nothing.
    assert out["foreign from a"] == ERROR
    device = "192.0.2.1" if where == "veth" else "127.0.0.1"
    assert out["a keeps still"] == [[0, 2], True, device]
    # Its own configuration, or a restart of it: a network reset, reported.
    assert out["own from a"] == 0 and out["after reset"] == [[0, 0], 0]
    assert out["restart from b"] == 0
    assert out["events"] == ["connect", "disconnect", "reset network", "reset network"]
    assert out["sessions"] == [1, 1]


@pytest.mark.parametrize("where", WHERE)
def test_virtual_device_force_ip_only_as_carried_out(isolated, where):
    out = isolated(CHILD, "virtual_force_ip", where)
    assert out["a takes"] == 0
    assert out["from b"] == [ACCESS_DENIED, ACCESS_DENIED]
    assert out["a keeps"] == [[0, 2], 0]
    # It keeps the address it listens at, and the mask it reports.
    device = "192.0.2.1" if where == "veth" else "127.0.0.1"
    assert out["foreign from a"] == [ERROR, ERROR]
    assert out["a keeps still"] == [[0, 2], device, 0]
    # Its own configuration, or a restart of it, ends the controller's session.
    assert out["own from a"] == 0 and out["after reset"] == [[0, 0], 0, 0]
    assert out["restart from a"] == 0 and out["address"] == device


@pytest.mark.parametrize("item", ["resends", "virtual_resends"])
@pytest.mark.parametrize("where", WHERE)
def test_resends_for_controller_and_receiver(isolated, item, where):
    out = isolated(CHILD, item, where)
    assert out["streams"] == [0] * (1 if item == "virtual_resends" else 4)
    assert out["resent"]["other"] == 0
    assert out["resent"]["receiver"] > 0 and out["resent"]["controller"] > 0
    assert out["resent"]["other to a group"] > 0


def test_privilege_written_within_a_memory_write(isolated):
    out = isolated(CHILD, "privilege_by_memory")
    assert out["a takes"] == 0
    assert out["exclusive"] == [0, [0, 3]] and out["b reads"] == ACCESS_DENIED
    assert out["released"] == [0, [0, 0]] and out["b takes"] == [0, [0, 2]]
    assert out["a without control"] == [ACCESS_DENIED, [0, 2]]
