"""What a peer makes the software device, and the virtual device of the
transmitters, send is bounded by what the protocol grants: plain GigE Vision
clients and hand-made frames on a bridge of four hosts, with a capture of
the bridge. A stream and its resends end with the session; a request for
packets makes them go again once at most, within what the stream itself
sends, and only for the ids it sent; a request from an address no host has,
from a loopback address that came from the network, or claiming the device's
own from a port no program of its host holds there, opens no session and
gets no answer; a force IP for another device gets no answer."""

import pathlib

import pytest

CHILD = pathlib.Path(__file__).resolve().with_name("device_bounds_child.py")

KINDS = ["soft", "virtual"]


def test_the_stream_and_its_resends_end_with_the_session(isolated):
    out = isolated(CHILD, "session_end", "soft", timeout=90)
    assert out["controller"]["control"] == [0] * 5 and out["ended"] is True
    assert out["capture drops"] == 0
    # The destination's requests were served while the session lasted, and
    # from half a second after its end nothing left: not the stream, not
    # the resends it still asked for.
    assert out["resent in the session"] > 0
    assert out["asked after the end"] > 0
    assert out["after the end"] == [0, 0]


@pytest.mark.parametrize("kind", KINDS)
def test_the_same_request_is_served_once_within_the_streams_rate(isolated, kind):
    out = isolated(CHILD, "identical_requests", kind, timeout=120)
    assert out["capture drops"] == 0
    block, kept = out["burst"]["block"], out["kept"]
    assert block > 0
    # Served, but up to each phase's end at most the blocks kept for
    # resends (their headers too) and what the stream sent meanwhile: never
    # a block per request.
    assert out["burst"]["resent"] + out["rate"]["resent"] > 0
    resent = first = 0
    for phase in ("burst", "rate", "flood"):
        resent, first = resent + out[phase]["resent"], first + out[phase]["first"]
        assert resent <= 1.1 * kept * block + first, (phase, out)
    if kind == "soft":
        assert out["controller"]["release"] == 0
        assert out["after release"] == 0


@pytest.mark.parametrize("kind", KINDS)
def test_a_request_for_an_id_beyond_the_streams_names_no_block(isolated, kind):
    out = isolated(CHILD, "wide_ids", kind, timeout=90)
    assert out["capture drops"] == 0 and out["asked"] == 4
    # Block n again only for a request for n, not for 2**16 + n, 2**32 + n
    # or 2**40 + n.
    assert out["wide"] == 0, out
    assert out["plain"] > 0, out


@pytest.mark.parametrize("kind", KINDS)
def test_loopback_sources_from_the_network_and_ports_held_elsewhere_open_nothing(isolated, kind):
    out = isolated(CHILD, "loopback_sources", kind)
    # Nobody holds the privilege after any of the forged requests, and
    # nothing went to the programs listening on loopback.
    assert out["held"] == {"127.0.0.5:40000": [0, 0], "127.0.0.9:40001": [0, 0], "10.77.8.1:41393": [0, 0]}
    assert out["got"] == {"127.0.0.9:40001": 0, "127.0.0.1:41393": 0, "127.0.0.5:40000": 0}
    assert out["host"] == [0, 0]
    assert out.get("connects", ["10.77.8.2"]) == ["10.77.8.2"]


@pytest.mark.parametrize("kind", KINDS)
def test_control_from_no_host_opens_no_session(isolated, kind):
    out = isolated(CHILD, "requests_from_no_host", kind)
    # Nobody holds the privilege after any of the forged requests, and none
    # was answered.
    assert out["held"] == {"10.77.8.255": [0, 0], "0.0.0.0": [0, 0], "10.77.8.1": [0, 0]}
    assert out["answered"] == []
    assert out.get("connects", ["10.77.8.1", "10.77.8.2"]) == ["10.77.8.1", "10.77.8.2"]
    # A program of the device's host and a host of its subnet take control.
    assert out["local"] == [0, 0] and out["host"] == [0, 0]


@pytest.mark.parametrize("kind", KINDS)
def test_a_force_ip_for_another_device_gets_no_answer(isolated, kind):
    out = isolated(CHILD, "force_ip_for_another", kind)
    assert out["another"] == {"answers": [None, None], "found": "10.77.8.1"}
    # Its own, keeping its configuration: answered, unicast and broadcast.
    assert out["own"] == {"answers": [0, 0], "found": "10.77.8.1"}
    assert len(out["answers"]) == 2
