"""Child programs of test_device_access.py. The isolated fixture runs
`device_access_child.py ITEM WHERE` in a network namespace of its own: the
software device serves there (the virtual device with its transmitters for
the items virtual_...), and the program `peers ITEM ADDRESSES` (plain GigE
Vision clients, a stream receiver and a host that is neither) runs on
loopback (WHERE: loopback) or in a namespace of its own across a veth pair
(WHERE: veth). ITEM: writes, force_ip, resends, virtual_force_ip,
virtual_resends, or privilege_by_memory (the virtual device, on loopback,
without WHERE)."""

import json
import select
import socket
import struct
import subprocess
import time

import child
from child import out

import devices
import gvcp
from devices import GROUP, GROUP_PORT, TRANSMITTED, Transmitting
from gvcp import ACQUISITION_START, STREAM_DESTINATION, STREAM_PORT, address_value

TRANSPORT_LOCKED = 0xF0000000


class Receiver:
    """A stream receiver on ADDRESS (PORT, or any)."""

    def __init__(self, address, port=0):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, port))
        self.port = self.socket.getsockname()[1]

    def take(self, seconds, until=None):
        """What arrives within SECONDS, or until a packet of the format
        UNTIL (1 leader, 2 trailer) came: [bytes, bytes resent (GVSP status
        0x0100), and the block id of the last such packet with whether its
        ids are extended (None if none came)]."""
        bytes_in, resent, block = 0, 0, None
        end = time.monotonic() + seconds
        while block is None and (left := end - time.monotonic()) > 0:
            if not select.select([self.socket], [], [], left)[0]:
                continue
            packet = self.socket.recv(65536)
            bytes_in += len(packet)
            status = struct.unpack(">H", packet[:2])[0]
            resent += len(packet) if status == 0x0100 else 0
            if status == 0 and packet[4] & 0x0F == until:
                extended = packet[4] & 0x80 != 0
                block = (struct.unpack(">Q", packet[8:16])[0] if extended else struct.unpack(">H", packet[2:4])[0],
                         extended)
        return bytes_in, resent, block

    def block(self):
        """The block id of the next block that arrived whole (its trailer
        came), and whether its ids are extended."""
        block = self.take(5, until=2)[2]
        assert block is not None, "no stream arrives"
        return block

    def quiet(self):
        """Waits until no packet came for 0.2 s (at most 3 s); then what
        arrives in the next 0.5 s: the bytes."""
        end = time.monotonic() + 3
        while time.monotonic() < end and self.take(0.2)[0] > 0:
            pass
        return self.take(0.5)[0]


if child.NAME in ("writes", "force_ip", "resends", "virtual_force_ip", "virtual_resends"):
    where = child.ARGUMENTS[0]
    virtual = child.NAME.startswith("virtual")
    if where == "veth":
        # The peers' namespace holds the controller, another host, the
        # receiver and the address a client points the stream at.
        peers = child.PeerNamespace("192.0.2.1", ["192.0.2.2", "192.0.2.4", "192.0.2.3", "192.0.2.77"])
        addresses = dict(device="192.0.2.1", mask="255.255.255.0", controller="192.0.2.2", other="192.0.2.4",
                         receiver="192.0.2.3", chosen="192.0.2.77", mac=peers.mac)
        prefix = peers.prefix
    else:
        addresses = dict(device="127.0.0.1", mask="255.0.0.0", controller="127.0.0.1", other="127.0.0.2",
                         receiver="127.0.0.3", chosen="127.0.0.77", mac=devices.LOOPBACK_MAC)
        prefix = ()
    if child.NAME.endswith("resends"):
        # Multicast towards the peers.
        if where == "veth":
            subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "ct_dev"], check=True)
        else:
            child.loopback_multicast()
    if virtual:
        # It announces the MAC address 0 and the mask 0.0.0.0.
        addresses.update(mac=devices.LOOPBACK_MAC, mask="0.0.0.0")
        device = Transmitting(addresses["device"], addresses["receiver"])
    else:
        sink = devices.DeviceSink()
        device = devices.started(devices.PatternSource(64, 48, rate=20), sink, mac=addresses["mac"])
    run = child.rerun("peers", child.NAME, json.dumps(addresses), prefix=prefix)
    assert run.result is not None, run.stdout + run.stderr
    out.update(run.result)
    if virtual:
        device.stop()
    else:
        statistics = device.GetStatistics()
        out["sessions"] = [statistics.GetSessionsOpened(), statistics.GetSessionsClosed()]
        out["events"] = [event[0] for event in sink.events if event[0] in ("connect", "disconnect", "reset network")]
        out["stop"] = device.Stop().GetCodeString()


if child.NAME == "privilege_by_memory":
    device = Transmitting("127.0.0.1", "127.0.0.1")
    a, b = gvcp.Client(), gvcp.Client(local="127.0.0.2")
    out["a takes"] = a.write(gvcp.PRIVILEGE, 2)
    # The privilege register and the next word in one memory write: A's
    # exclusive privilege keeps B from reading.
    out["exclusive"] = [a.write_memory(gvcp.PRIVILEGE, struct.pack(">II", 3, 0)), a.read(gvcp.PRIVILEGE)]
    out["b reads"] = b.read(gvcp.PRIVILEGE)[0]
    # 0 written the same way ends A's control, and B takes it; a longer
    # write of A's, without control now, is refused.
    out["released"] = [a.write_memory(gvcp.PRIVILEGE - 4, struct.pack(">III", 0, 0, 0)), a.read(gvcp.PRIVILEGE)]
    out["b takes"] = [b.write(gvcp.PRIVILEGE, 2), b.read(gvcp.PRIVILEGE)]
    out["a without control"] = [a.write_memory(gvcp.PRIVILEGE, struct.pack(">II", 2, 0)), b.read(gvcp.PRIVILEGE)]
    device.stop()


if child.NAME == "peers":
    item, addresses = child.ARGUMENTS[0], json.loads(child.ARGUMENTS[1])
    device, mac, mask = addresses["device"], addresses["mac"], addresses["mask"]

    def start_stream(client, receiver, address):
        return [client.write(STREAM_DESTINATION, address_value(address)), client.write(STREAM_PORT, receiver.port),
                client.write(ACQUISITION_START, 1)]

    if item == "writes":
        # A client that never took control points the stream elsewhere and
        # starts it: every write is refused, and nothing is sent.
        chosen = Receiver(addresses["chosen"], 5000)
        client = gvcp.Client(device, addresses["other"])
        writes = [(STREAM_DESTINATION, address_value(addresses["chosen"])), (STREAM_PORT, 5000), (TRANSPORT_LOCKED, 1),
                  (ACQUISITION_START, 1)]
        out["refused"] = [client.write(*write) for write in writes] + [
            client.write_memory(STREAM_PORT, struct.pack(">I", 5000))]
        out["unchanged"] = [client.read(STREAM_DESTINATION), client.read(STREAM_PORT), client.read(TRANSPORT_LOCKED)]
        out["without control"] = chosen.take(1.0)[0]
        # Taken control, the same writes stream there; released, it stops.
        out["control"] = client.write(gvcp.PRIVILEGE, 2)
        out["accepted"] = [client.write(*write) for write in writes]
        out["with control"] = chosen.block() is not None
        # Exclusive access taken and given up again reads back as written.
        out["exclusive"] = [client.write(gvcp.PRIVILEGE, 3), client.read(gvcp.PRIVILEGE),
                            gvcp.Client(device, addresses["chosen"]).read(gvcp.PRIVILEGE)[0],
                            client.write(gvcp.PRIVILEGE, 2), client.read(gvcp.PRIVILEGE)]
        out["released"] = client.write(gvcp.PRIVILEGE, 0)
        out["after release"] = chosen.quiet()

    if item == "force_ip":
        receiver = Receiver(addresses["receiver"])
        a = gvcp.Client(device, addresses["controller"])
        b = gvcp.Client(device, addresses["other"])
        out["a streams"] = [a.write(gvcp.PRIVILEGE, 2)] + start_stream(a, receiver, addresses["receiver"])
        receiver.block()
        # B's force IP, foreign or the device's own, while A controls.
        out["from b"] = [b.force_ip(mac, "10.1.2.3", "255.0.0.0"), b.force_ip(mac, device, mask)]
        out["a keeps"] = [a.read(gvcp.PRIVILEGE), a.write(gvcp.HEARTBEAT_TIMEOUT, 3000), receiver.block() is not None]
        # An address the device cannot take, even from its controller.
        out["foreign from a"] = a.force_ip(mac, "10.1.2.3", "255.0.0.0")
        out["a keeps still"] = [a.read(gvcp.PRIVILEGE), receiver.block() is not None, b.discover()]
        # The configuration it has: a network reset, which ends A's session.
        out["own from a"] = a.force_ip(mac, device, mask)
        out["after reset"] = [a.read(gvcp.PRIVILEGE), receiver.quiet()]
        # Nobody controls: anybody may restart its IP configuration.
        out["restart from b"] = b.force_ip(mac, "0.0.0.0", "0.0.0.0")

    if item.endswith("resends"):
        # Ten requests each for the newest block, from a host that is neither
        # the controller nor the receiver, then from the receiver's host and
        # from the controller's: the bytes resent.
        def ask(asker, receiver, channel=0):
            assert controller.read(gvcp.PRIVILEGE) == (0, 2)  # the heartbeat
            client = gvcp.Client(device, addresses[asker])
            block, extended = receiver.block()
            for _ in range(10):
                client.resend(block, 1, 1, extended, channel)
            client.close()
            return receiver.take(1.0)[1]

        virtual = item == "virtual_resends"
        receiver = Receiver(addresses["receiver"], TRANSMITTED if virtual else 0)
        controller = gvcp.Client(device, addresses["controller"])
        out["streams"] = [controller.write(gvcp.PRIVILEGE, 2)]
        if not virtual:
            out["streams"] += start_stream(controller, receiver, addresses["receiver"])
        out["resent"] = {asker: ask(asker, receiver) for asker in ("other", "receiver", "controller")}
        # A group's receivers are not known: any host may ask for its packets.
        group = Receiver(GROUP, GROUP_PORT if virtual else 0)
        group.socket.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                socket.inet_aton(GROUP) + socket.inet_aton(addresses["receiver"]))
        if not virtual:
            start_stream(controller, group, GROUP)
        out["resent"]["other to a group"] = ask("other", group, 1 if virtual else 0)

    if item == "virtual_force_ip":
        a = gvcp.Client(device, addresses["controller"])
        b = gvcp.Client(device, addresses["other"])
        out["a takes"] = a.write(gvcp.PRIVILEGE, 2)
        # B's force IP, foreign or the device's own, while A controls.
        out["from b"] = [b.force_ip(mac, "10.1.2.3", "255.0.0.0"), b.force_ip(mac, device, mask)]
        out["a keeps"] = [a.read(gvcp.PRIVILEGE), a.write(gvcp.HEARTBEAT_TIMEOUT, 3000)]
        # An address it cannot take, even from its controller, or another
        # mask than the one it reports.
        out["foreign from a"] = [a.force_ip(mac, "10.1.2.3", "255.0.0.0"), a.force_ip(mac, device, "255.255.0.0")]
        out["a keeps still"] = [a.read(gvcp.PRIVILEGE), b.discover(), b.read(0x0034)[1]]
        # The configuration it has: A's control ends, and B may take it.
        out["own from a"] = a.force_ip(mac, device, mask)
        out["after reset"] = [a.read(gvcp.PRIVILEGE), b.write(gvcp.PRIVILEGE, 2), b.write(gvcp.PRIVILEGE, 0)]
        # Nobody controls: anybody may restart its IP configuration.
        out["restart from a"] = a.force_ip(mac, "0.0.0.0", "0.0.0.0")
        out["address"] = b.discover()
