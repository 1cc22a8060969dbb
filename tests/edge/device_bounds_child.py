"""Child programs of test_device_bounds.py. The isolated fixture runs
`device_bounds_child.py ITEM KIND` in a network namespace of its own: the
software device (KIND soft) or the virtual device of the transmitters
(virtual) serves at 10.77.8.1 on a bridge (child.Bridge), where the
controller (10.77.8.2), a stranger (.3) and the stream's destination (.4)
each have a namespace of their own, and the program `capture` records what
crosses the bridge. The peers are plain GigE Vision clients (gvcp.py) or
send hand-made frames. ITEM: session_end, identical_requests, wide_ids,
requests_from_no_host, loopback_sources, force_ip_for_another."""

import collections
import json
import select
import socket
import struct
import subprocess
import sys
import time

import child
from child import out

import devices
import gvcp
from gvcp import ACQUISITION_START, STREAM_DESTINATION, STREAM_PORT, address_value

DEVICE, CONTROLLER, STRANGER, DESTINATION = "10.77.8.1", "10.77.8.2", "10.77.8.3", "10.77.8.4"
PEERS = [CONTROLLER, STRANGER, DESTINATION]
# Where the software device's stream goes: the destination's port, or a group.
DESTINATION_PORT, GROUP, GROUP_PORT = 50400, "239.255.77.1", 50402
READREG, WRITEREG, FORCEIP_ACK, PACKETRESEND = 0x0080, 0x0082, 0x0005, 0x0040
RESENT = 0x0100  # the status of a packet sent again
ANOTHER_MAC = "02:00:00:00:77:99"
SO_TIMESTAMPNS, SO_RCVBUFFORCE, SOL_PACKET, PACKET_STATISTICS = 35, 33, 263, 6


def newest_block(packet, newest):
    """The block id of a stream packet that is a trailer (complete block's
    end) and newer than NEWEST, else NEWEST."""
    if len(packet) >= 8 and struct.unpack(">H", packet[:2])[0] == 0 and packet[4] & 0x0F == 2:
        block = struct.unpack(">Q", packet[8:16])[0] if packet[4] & 0x80 else struct.unpack(">H", packet[2:4])[0]
        return max(newest or 0, block)
    return newest


def stranger_in(group, port):
    """The stranger's socket in the group PORT of GROUP, its GigE Vision
    client of the device, and the newest block of the group's stream that
    ended (waited for)."""
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    receiver.bind((group, port))
    receiver.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(group) + socket.inet_aton(STRANGER))
    client = gvcp.Client(DEVICE, STRANGER)
    newest, end = None, time.monotonic() + 10
    while newest is None and time.monotonic() < end:
        if select.select([receiver], [], [], 0.1)[0]:
            newest = newest_block(receiver.recv(65536), newest)
    assert newest is not None, "no block of the group's stream ended"
    return receiver, client, newest


class Capture:
    """The program `capture` on the bridge of this namespace, from now on
    until stop(), which answers its records: `commands`, every GVCP
    datagram [time, source, destination, source port, destination port,
    its first 24 bytes in hexadecimal], and `stream`, the other UDP
    datagrams in bins of 10 ms [bin, source, destination, status, block,
    bytes]; times are the kernel's, on the monotonic clock."""

    def __init__(self, interface="tb0"):
        self.process = subprocess.Popen([sys.executable, sys.argv[0], "capture", interface],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def stop(self):
        return finished(self.process)


class Records:
    """What a capture recorded, and sums over it."""

    def __init__(self, result):
        self.commands = result["commands"]
        self.stream = result["stream"]
        self.drops = result["drops"]

    def streamed(self, start=0.0, end=float("inf"), status=None, block=None, destination=None):
        """Stream bytes the device sent from START to END (seconds), of the
        STATUS, BLOCK and DESTINATION given."""
        return sum(size for when, source, to, kind, number, size in self.stream
                   if source == DEVICE and start <= when / 100 < end and (status is None or kind == status) and
                   (block is None or number == block) and (destination is None or to == destination))

    def asked(self, source, start=0.0, end=float("inf"), code=None):
        """[time, bytes] of the GVCP commands SOURCE sent to the device (of
        the command CODE) from START to END."""
        return [[when, len(data) // 2] for when, sender, to, _, port, data in self.commands
                if sender == source and port == gvcp.PORT and start <= when < end and
                (code is None or int(data[4:8], 16) == code)]

    def answered(self, port=None, code=None):
        """GVCP answers the device sent (to PORT, of the acknowledgement CODE)."""
        return [[when, to, data] for when, sender, to, source_port, to_port, data in self.commands
                if source_port == gvcp.PORT and sender == DEVICE and (port is None or to_port == port) and
                (code is None or int(data[4:8], 16) == code)]


def peer(address, name, *arguments, timeout=60):
    """The program NAME run on the host of ADDRESS: its result."""
    run = child.rerun(name, *map(str, arguments), prefix=BRIDGE.prefix(address), timeout=timeout)
    assert run.result is not None and run.returncode == 0, run.stdout + run.stderr
    return run.result


def started_peer(address, name, *arguments):
    """The program NAME started on the host of ADDRESS, taking lines on its
    standard input; it has printed its first line when this returns."""
    process = subprocess.Popen([*BRIDGE.prefix(address), sys.executable, sys.argv[0], name, *map(str, arguments)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    process.stdout.readline()
    return process


def finished(process):
    output = process.communicate(timeout=60)[0]
    lines = [line for line in output.splitlines() if line.startswith("RESULT ")]
    return json.loads(lines[-1][len("RESULT "):]) if lines else None


def the_device(kind):
    """The device of KIND serving at DEVICE: (the device, its sink or None,
    blocks it keeps for resends, its MAC address as it reports it)."""
    if kind == "soft":
        sink = devices.DeviceSink()
        device = devices.started(devices.PatternSource(320, 240, rate=5), sink, mac=BRIDGE.mac)
        return device, sink, 8, BRIDGE.mac
    # Its transmitters keep 32 blocks; it reports the MAC address 0.
    return devices.Transmitting(DEVICE, DESTINATION), None, 32, devices.LOOPBACK_MAC


def stop(kind, device):
    if kind == "soft":
        out["stop"] = device.Stop().GetCodeString()
    else:
        device.stop()


def group_stream():
    """The device's stream to a group: (the controller that holds the
    session, for the software device, else None; the group; its port; the
    stream channel)."""
    if KIND == "soft":
        return started_peer(CONTROLLER, "controller", 3000, GROUP, GROUP_PORT), GROUP, GROUP_PORT, 0
    return None, devices.GROUP, devices.GROUP_PORT, 1


def release(controller):
    """The controller of group_stream(), if any, gives control up."""
    if controller is not None:
        controller.stdin.write("release\n")
        out["controller"] = finished(controller)


if child.NAME == "capture":
    # Every frame the bridge sees, stamped by the kernel as it came, until
    # the standard input closes.
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    capture.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
    capture.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    capture.bind((child.ARGUMENTS[0], 0))
    capture.setblocking(False)
    offset = time.time() - time.monotonic()
    commands, stream = [], collections.Counter()
    print("ready", flush=True)
    running = True
    while running:
        running = sys.stdin not in select.select([capture, sys.stdin], [], [], 1.0)[0] or bool(sys.stdin.readline())
        while True:
            try:
                frame, ancillary, _, _ = capture.recvmsg(65536, 64)
            except BlockingIOError:
                break
            when = next((seconds + nanoseconds / 1e9 - offset for level, kind, data in ancillary
                         if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS
                         for seconds, nanoseconds in [struct.unpack("qq", data[:16])]), time.monotonic())
            if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
                continue
            header = (frame[14] & 0x0F) * 4
            source, destination = socket.inet_ntoa(frame[26:30]), socket.inet_ntoa(frame[30:34])
            source_port, destination_port, length = struct.unpack(">HHH", frame[14 + header:20 + header])
            data = frame[22 + header:14 + header + length]
            if gvcp.PORT in (source_port, destination_port):
                commands.append([when, source, destination, source_port, destination_port, data[:24].hex()])
            elif len(data) >= 8:
                extended = data[4] & 0x80
                block = struct.unpack(">Q", data[8:16])[0] if extended else struct.unpack(">H", data[2:4])[0]
                status = struct.unpack(">H", data[:2])[0]
                stream[(int(when * 100), source, destination, status, block)] += len(data)
    out["commands"] = commands
    out["stream"] = [[*key, size] for key, size in sorted(stream.items())]
    out["drops"] = struct.unpack("II", capture.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))[1]


if child.NAME == "controller":
    # Takes control with a heartbeat timeout, points the stream at a host or
    # group and starts it; then keeps its session with a read every 0.2 s
    # until a line comes: "release" gives control up, "silent" says nothing
    # more.
    heartbeat, to, port = int(child.ARGUMENTS[0]), child.ARGUMENTS[1], int(child.ARGUMENTS[2])
    client = gvcp.Client(DEVICE, CONTROLLER)
    out["control"] = [client.write(gvcp.PRIVILEGE, 2), client.write(gvcp.HEARTBEAT_TIMEOUT, heartbeat),
                      client.write(STREAM_DESTINATION, address_value(to)), client.write(STREAM_PORT, port),
                      client.write(ACQUISITION_START, 1)]
    print("streaming", flush=True)
    out["unanswered"] = 0
    while not select.select([sys.stdin], [], [], 0.2)[0]:
        try:
            client.read(gvcp.PRIVILEGE)
        except TimeoutError:  # a busy machine: asked again, as controllers do
            out["unanswered"] += 1
    if sys.stdin.readline().strip() == "release":
        for _ in range(3):
            try:
                out["release"] = client.write(gvcp.PRIVILEGE, 0)
                break
            except TimeoutError:
                out["unanswered"] += 1


if child.NAME == "destination":
    # The stream's destination: asks again for every packet of the newest
    # block it saw end, every 0.1 s for SECONDS.
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind((DESTINATION, DESTINATION_PORT))
    client = gvcp.Client(DEVICE, DESTINATION)
    print("listening", flush=True)
    newest, asked, end = None, 0, time.monotonic() + float(child.ARGUMENTS[0])
    next_ask = time.monotonic()
    while time.monotonic() < end:
        if select.select([receiver], [], [], max(0.0, next_ask - time.monotonic()))[0]:
            newest = newest_block(receiver.recv(65536), newest)
        if time.monotonic() >= next_ask:
            next_ask += 0.1
            if newest is not None:
                client.resend(newest, 1, 0xFFFFFF)
                asked += 1
    out["asked"] = asked


if child.NAME == "stranger":
    # A host that is neither controller nor receiver, in the group PORT of
    # GROUP (stream channel CHANNEL): asks for every packet of the newest
    # block that ended, COUNT times at once (RATE 0) or RATE times a second
    # for COUNT / RATE seconds.
    group, port, channel, count = child.ARGUMENTS[0], int(child.ARGUMENTS[1]), int(child.ARGUMENTS[2]), \
        int(child.ARGUMENTS[3])
    rate = float(child.ARGUMENTS[4])
    receiver, client, newest = stranger_in(group, port)
    out["block"], out["first"] = newest, time.monotonic()
    for index in range(count):
        while rate and (left := out["first"] + index / rate - time.monotonic()) > 0:
            if select.select([receiver], [], [], left)[0]:
                newest = newest_block(receiver.recv(65536), newest)
        client.resend(newest, 0, 0xFFFFFF, channel=channel)
    out["last"] = time.monotonic()


if child.NAME == "wide_stranger":
    # A host in the group PORT of GROUP (stream channel CHANNEL) asks for
    # packets 1 to 10 of the newest block n that ended, in the extended
    # form, for 2**16 + n, 2**32 + n and 2**40 + n; then (from "plain" on)
    # for n itself in the form the stream uses.
    group, port, channel = child.ARGUMENTS[0], int(child.ARGUMENTS[1]), int(child.ARGUMENTS[2])
    _, client, newest = stranger_in(group, port)
    out["block"], out["first"] = newest, time.monotonic()
    for wide in (2**16, 2**32, 2**40):
        client.resend(wide + newest, 1, 10, extended=True, channel=channel)
    time.sleep(0.5)
    out["plain"] = time.monotonic()
    client.resend(newest, 1, 10, channel=channel)
    time.sleep(0.5)


if child.NAME == "forged":
    # WRITEREG of the control channel privilege (2) from the address and
    # port SOURCE:PORT (40000 unless given) to DESTINATION, as a hand-made
    # Ethernet frame to MAC (broadcast frames to 255.255.255.255), sent on
    # eth0; with "read" after the port, a READREG of the privilege, with
    # "release" a WRITEREG of 0.
    source, destination, mac = child.ARGUMENTS[:3]
    port = int(child.ARGUMENTS[3]) if len(child.ARGUMENTS) > 3 else 40000
    if child.ARGUMENTS[4:] == ["read"]:
        command = struct.pack(">BBHHHI", 0x42, 0x01, READREG, 4, 0x4D3, gvcp.PRIVILEGE)
    else:
        value, request = (0, 0x4D4) if child.ARGUMENTS[4:] == ["release"] else (2, 0x4D2)
        command = struct.pack(">BBHHHII", 0x42, 0x01, WRITEREG, 8, request, gvcp.PRIVILEGE, value)
    udp = struct.pack(">HHHH", port, gvcp.PORT, 8 + len(command), 0) + command
    ip = bytearray(struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, socket.inet_aton(source),
                               socket.inet_aton(destination)))
    checksum = sum(struct.unpack(">10H", ip))
    checksum = (checksum & 0xFFFF) + (checksum >> 16)
    struct.pack_into(">H", ip, 10, ~((checksum & 0xFFFF) + (checksum >> 16)) & 0xFFFF)
    link = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    link.bind(("eth0", 0))
    to = b"\xff" * 6 if destination == "255.255.255.255" else bytes.fromhex(mac.replace(":", ""))
    own = bytes.fromhex(open("/sys/class/net/eth0/address").read().strip().replace(":", ""))
    link.send(to + own + b"\x08\x00" + bytes(ip) + udp)
    out["sent"] = True


if child.NAME == "take":
    client = gvcp.Client(DEVICE, CONTROLLER)
    out["take"] = [client.write(gvcp.PRIVILEGE, 2), client.write(gvcp.PRIVILEGE, 0)]


if child.NAME == "force_ip":
    # FORCEIP for MAC to take ADDRESS/MASK, to the device and to the
    # broadcast address: the status of each answer, None for none within
    # 0.5 s; then the address a discovery finds.
    mac, address, mask = child.ARGUMENTS
    asker = gvcp.Client(DEVICE, STRANGER)
    asker.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    asker.socket.settimeout(0.5)
    answers = []
    for to in [DEVICE, "255.255.255.255"]:
        asker.address = to
        try:
            answers.append(asker.force_ip(mac, address, mask))
        except TimeoutError:
            answers.append(None)
    out["answers"] = answers
    out["found"] = gvcp.Client(DEVICE, STRANGER).discover()


if child.NAME in ("session_end", "identical_requests", "wide_ids", "requests_from_no_host", "loopback_sources",
                  "force_ip_for_another"):
    KIND = child.ARGUMENTS[0]
    BRIDGE = child.Bridge(DEVICE, PEERS)
    device, sink, kept, mac = the_device(KIND)


if child.NAME == "session_end":
    # The controller takes control with a heartbeat timeout of 1 s, points
    # the stream at the destination, starts it, keeps its session for a
    # second and falls silent; the destination asks for the newest block
    # again every 0.1 s for 4 s more.
    capture = Capture()
    destination = started_peer(DESTINATION, "destination", 5.0)
    controller = started_peer(CONTROLLER, "controller", 1000, DESTINATION, DESTINATION_PORT)
    time.sleep(1.0)
    controller.stdin.write("silent\n")
    out["controller"] = finished(controller)
    out["destination"] = finished(destination)
    records = Records(capture.stop())
    last = max(when for when, _ in records.asked(CONTROLLER))
    out["ended"] = sink.wait_for("disconnect")
    out["capture drops"] = records.drops
    # Stream bytes: while the session lasted, and from half a second after
    # it ended on; the destination's requests after its end.
    out["resent in the session"] = records.streamed(0, last + 1.0, status=RESENT)
    out["after the end"] = [records.streamed(last + 1.5), records.streamed(last + 1.5, status=RESENT)]
    out["asked after the end"] = sum(size for _, size in records.asked(DESTINATION, last + 1.5))
    stop(KIND, device)


if child.NAME == "identical_requests":
    # A stranger asks for the whole of one block of a group's stream: 50
    # identical requests at once, then 200 a second for a second, then 2000
    # at once, after which the controller gives control up.
    capture = Capture()
    controller, group, port, channel = group_stream()
    phases = {"burst": peer(STRANGER, "stranger", group, port, channel, 50, 0),
              "rate": peer(STRANGER, "stranger", group, port, channel, 200, 200),
              "flood": peer(STRANGER, "stranger", group, port, channel, 2000, 0)}
    release(controller)
    time.sleep(1.5)
    records = Records(capture.stop())
    out["capture drops"] = records.drops
    out["kept"] = kept
    ends = {"burst": phases["rate"]["first"], "rate": phases["flood"]["first"], "flood": float("inf")}
    for name, phase in phases.items():
        start, end = phase["first"], ends[name]
        first = records.streamed(start, end, status=0)
        asked = sum(size for _, size in records.asked(STRANGER, start, end, PACKETRESEND))
        out[name] = {"block": records.streamed(status=0, block=phase["block"], destination=group),
                     "resent": records.streamed(start, end, status=RESENT), "first": first, "asked": asked}
    if KIND == "soft":
        released = max(when for when, _ in records.asked(CONTROLLER, code=WRITEREG))
        out["after release"] = records.streamed(released + 0.5)
    stop(KIND, device)


if child.NAME == "wide_ids":
    # A stranger asks for packets of the newest block n of a group's stream
    # of standard ids in the extended form, for ids beyond 16 bits that end
    # as n does; then for n itself.
    capture = Capture()
    controller, group, port, channel = group_stream()
    asked = peer(STRANGER, "wide_stranger", group, port, channel)
    release(controller)
    records = Records(capture.stop())
    out["capture drops"] = records.drops
    # The stream's records come in bins of 10 ms: each phase from the bin
    # its first request fell in.
    out["wide"] = records.streamed(asked["first"] - 0.01, asked["plain"] - 0.01, status=RESENT)
    out["plain"] = records.streamed(asked["plain"] - 0.01, status=RESENT)
    out["asked"] = len(records.asked(STRANGER, code=PACKETRESEND))
    stop(KIND, device)


if child.NAME == "requests_from_no_host":
    # A request for control from the subnet's broadcast address, from no
    # address to the broadcast address, and (where the kernel lets a
    # datagram from one's own address in) from the device's own address:
    # whether the privilege is held after each (read from loopback).
    for setting, value in (("all/rp_filter", 0), ("tb0/rp_filter", 0), ("tb0/accept_local", 1)):
        with open(f"/proc/sys/net/ipv4/conf/{setting}", "w") as file:
            file.write(str(value))
    capture = Capture()
    reader = gvcp.Client(DEVICE, "127.0.0.1")
    held = {}
    for source, destination in (("10.77.8.255", DEVICE), ("0.0.0.0", "255.255.255.255"), (DEVICE, DEVICE)):
        peer(STRANGER, "forged", source, destination, BRIDGE.mac)
        time.sleep(0.3)
        held[source] = reader.read(gvcp.PRIVILEGE)
    out["held"] = held
    # A program of the device's host controls it from the host's address,
    # a host of the subnet from its own.
    local = gvcp.Client(DEVICE, DEVICE)
    out["local"] = [local.write(gvcp.PRIVILEGE, 2), local.write(gvcp.PRIVILEGE, 0)]
    out["host"] = peer(CONTROLLER, "take")["take"]
    records = Records(capture.stop())
    out["answered"] = records.answered(port=40000)
    if sink is not None:
        out["connects"] = [event[1] for event in sink.events if event[0] == "connect"]
    stop(KIND, device)


if child.NAME == "loopback_sources":
    # The device's host takes loopback sources from the network
    # (route_localnet) and datagrams from its own address (accept_local),
    # checking no reverse path. From the stranger's host: a request for
    # control from 127.0.0.5; a read from 127.0.0.9:40001, where a program
    # of the device's host listens; a request for control claiming the
    # device's own address from port 41393, which a program of the host
    # holds on 127.0.0.1 only. Whether the privilege is held after each (read
    # from the device's own address; each forged source then lets go of what
    # it may have taken), and what the listeners got.
    for setting, value in (("all/rp_filter", 0), ("tb0/rp_filter", 0), ("tb0/accept_local", 1),
                           ("all/route_localnet", 1), ("tb0/route_localnet", 1)):
        with open(f"/proc/sys/net/ipv4/conf/{setting}", "w") as file:
            file.write(str(value))
    listeners = {}
    for address, port in (("127.0.0.9", 40001), ("127.0.0.1", 41393), ("127.0.0.5", 40000)):
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.bind((address, port))
        listener.setblocking(False)
        listeners[f"{address}:{port}"] = listener
    reader = gvcp.Client(DEVICE, DEVICE)
    held = {}
    for source, port, kind in (("127.0.0.5", 40000, "write"), ("127.0.0.9", 40001, "read"),
                               (DEVICE, 41393, "write")):
        peer(STRANGER, "forged", source, DEVICE, BRIDGE.mac, port, kind)
        time.sleep(0.3)
        held[f"{source}:{port}"] = reader.read(gvcp.PRIVILEGE)
        peer(STRANGER, "forged", source, DEVICE, BRIDGE.mac, port, "release")
        time.sleep(0.3)
    out["held"] = held
    got = {}
    for name, listener in listeners.items():
        got[name] = 0
        while select.select([listener], [], [], 0)[0]:
            listener.recv(2048)
            got[name] += 1
    out["got"] = got
    # A host of the subnet still takes control.
    out["host"] = peer(CONTROLLER, "take")["take"]
    if sink is not None:
        out["connects"] = [event[1] for event in sink.events if event[0] == "connect"]
    stop(KIND, device)


if child.NAME == "force_ip_for_another":
    capture = Capture()
    out["another"] = peer(STRANGER, "force_ip", ANOTHER_MAC, "10.77.8.50", "255.255.255.0")
    mask = "255.255.255.0" if KIND == "soft" else "0.0.0.0"  # the virtual device reports none
    out["own"] = peer(STRANGER, "force_ip", mac, DEVICE, mask)
    records = Records(capture.stop())
    out["answers"] = [data[:8] for _, _, data in records.answered(code=FORCEIP_ACK)]
    stop(KIND, device)
