"""What every child program of the tests (the *_child.py files beside them)
starts with. The tests run such a program as `python FILE NAME [ARGUMENT...]`
(the isolated fixture of tests/conftest.py in a network namespace of its own
with loopback up): NAME picks one of the file's programs, ARGUMENTS are its
arguments.

Importing this module imports the base module first of the three, as the
tests do, and makes `out`, the dict the program fills, which is printed as
the program's last line ("RESULT" and its JSON) however the program ends;
the fixture hands it to the test."""

import atexit
import gc
import json
import signal
import subprocess
import sys
import time

# Ctrl-C raises KeyboardInterrupt here even where the suite was started with
# SIGINT ignored (a background job of a shell), which Python then keeps.
signal.signal(signal.SIGINT, signal.default_int_handler)

import tarn_base_313  # noqa: E402

NAME = sys.argv[1] if len(sys.argv) > 1 else ""
ARGUMENTS = sys.argv[2:]
out = {}


@atexit.register
def _report():
    print("RESULT " + json.dumps(out), flush=True)


def start_camera(argv, key, attempts, probe_ms, **options):
    """Starts the camera program ARGV (with Popen's OPTIONS) and waits until
    a search for KEY finds it, ATTEMPTS searches of PROBE_MS each: the
    camera's process."""
    camera = subprocess.Popen(argv, **options)
    for attempt in range(attempts):
        assert camera.poll() is None, f"{argv[0]} ended early"
        probe = tarn_base_313.TnSystem()
        probe.SetDetectionTimeout(probe_ms)
        if probe.FindDevice(key)[0].IsOK():
            return camera
    raise AssertionError(f"{argv[0]} did not answer within {attempts * probe_ms / 1000:g} s")


def start_fake_camera(serial="TNTEST1", *options):
    """Starts the independent peer's fake GigE Vision camera on loopback, with
    the serial number SERIAL and its OPTIONS, and waits until it answers
    discovery: the camera's process."""
    return start_camera(["arv-fake-gv-camera-0.8", "-i", "127.0.0.1", "-s", serial, *options], serial, 50, 200,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def rerun(name, *arguments, prefix=(), timeout=60):
    """This program's file run again as the program NAME with ARGUMENTS (after
    the command PREFIX): the ended process, whose `result` is the dict the
    program filled (None if it printed none)."""
    run = subprocess.run([*prefix, sys.executable, sys.argv[0], name, *arguments],
                         capture_output=True, text=True, timeout=timeout)
    lines = [line for line in run.stdout.splitlines() if line.startswith("RESULT ")]
    run.result = json.loads(lines[-1][len("RESULT "):]) if lines else None
    return run


def failure(call, *args):
    """The exception CALL(*ARGS) raises, as [its class's name, its message];
    None if it raises none."""
    try:
        call(*args)
    except Exception as error:
        return [type(error).__name__, str(error)]
    return None


def queue_buffers(stream, count, size):
    """COUNT buffers of SIZE bytes, queued in STREAM."""
    buffers = [tarn_base_313.TnBuffer() for _ in range(count)]
    for buffer in buffers:
        buffer.Alloc(size)
        stream.QueueBuffer(buffer)
    return buffers


def frames_around_a_pause(stream, size, pause, resume, count=8, frames=3, seconds=20.0):
    """What a program gets from STREAM that queues COUNT buffers of SIZE bytes
    in a loop, keeping no name of them, and queues each buffer it retrieves
    again: frames, then a pause (PAUSE() until RESUME()) whose retrievals
    time out and rebind the buffer's name to None, then frames again.
    [buffers queued at first, complete frames before the pause, buffers
    queued in it, complete frames after it]."""
    for _ in range(count):
        buffer = tarn_base_313.TnBuffer()
        buffer.Alloc(size)
        stream.QueueBuffer(buffer)
    buffer = None
    gc.collect()
    queued = stream.GetQueuedBufferCount()
    deadline = time.monotonic() + seconds

    def complete(wanted):
        got = 0
        while got < wanted and time.monotonic() < deadline:
            result, buffer, operation = stream.RetrieveBuffer(500)
            if result.GetCodeString() == "NO_MORE_ITEM":
                break
            if buffer is not None:
                got += operation.IsOK()
                stream.QueueBuffer(buffer)
        return got

    before = complete(frames)
    pause()
    timeouts = 0
    while timeouts < 3 and time.monotonic() < deadline:
        result, buffer, operation = stream.RetrieveBuffer(300)
        if buffer is None:
            timeouts += 1
        else:
            stream.QueueBuffer(buffer)
    gc.collect()
    paused = stream.GetQueuedBufferCount()
    resume()
    return [queued, before, paused, complete(frames)]


def loopback_multicast():
    """Multicast on loopback, whose groups are routed there."""
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=True)


def arv_tool(*args, timeout=30):
    """The independent peer's control tool run with ARGS: the ended process,
    with its output as text."""
    return subprocess.run(["arv-tool-0.8", *args], capture_output=True, text=True, timeout=timeout)


def up_mac(interface):
    """The MAC address of INTERFACE (of this program's namespace), once it is
    up or two seconds passed."""
    for _ in range(200):
        link = json.loads(subprocess.run(["ip", "-j", "link", "show", interface], capture_output=True,
                                         check=True).stdout)[0]
        if link["operstate"] == "UP":
            break
        time.sleep(0.01)
    return link["address"]


class PeerNamespace:
    """A network namespace of its own for a program's peers, joined to this
    program's by a veth pair: this end takes the address HERE, the peers'
    end the addresses THERE (each a /24). `mac` is this end's MAC address;
    `prefix` runs a command in the peers' namespace. The namespace ends with
    close() or with this program."""

    def __init__(self, here, there):
        self.hold()
        for command in (["ip", "link", "add", "ct_dev", "type", "veth", "peer", "name", "ct_peer", "netns",
                         str(self.holder.pid)],
                        ["ip", "address", "add", here + "/24", "dev", "ct_dev"], ["ip", "link", "set", "ct_dev", "up"],
                        *[[*self.prefix, "ip", "address", "add", address + "/24", "dev", "ct_peer"] for address in there],
                        [*self.prefix, "ip", "link", "set", "ct_peer", "up"]):
            subprocess.run(command, check=True)
        self.mac = up_mac("ct_dev")

    def hold(self):
        """The namespace, with loopback up, held by a sleeping process
        (`holder`); `prefix` runs a command there."""
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", "ip link set lo up && echo up && exec sleep 300"],
                                       stdout=subprocess.PIPE, text=True)
        atexit.register(self.close)
        assert self.holder.stdout.readline().strip() == "up"
        self.prefix = ["nsenter", "-t", str(self.holder.pid), "-n"]

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
            self.holder.wait()
        self.holder.stdout.close()


class Bridge:
    """Hosts on one Ethernet segment: a bridge in this program's namespace,
    which takes the address HERE on it (`mac` is the bridge's MAC address),
    and a network namespace of its own for each address of THERE (each a
    /24), joined to the bridge by a veth pair whose far end is eth0 there.
    `prefix(address)` runs a command on the host of that address. Multicast
    floods the bridge and is routed through eth0 on the hosts. The
    namespaces end with close() or with this program."""

    def __init__(self, here, there, name="tb0"):
        self.name = name
        self.hosts = {}
        subprocess.run(["ip", "link", "add", name, "type", "bridge", "mcast_snooping", "0"], check=True)
        subprocess.run(["ip", "address", "add", here + "/24", "dev", name], check=True)
        subprocess.run(["ip", "link", "set", name, "up"], check=True)
        for index, address in enumerate(there):
            host = PeerNamespace.__new__(PeerNamespace)
            host.hold()
            port = f"{name}p{index}"
            for command in (["ip", "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns",
                             str(host.holder.pid)],
                            ["ip", "link", "set", port, "master", name], ["ip", "link", "set", port, "up"],
                            [*host.prefix, "ip", "address", "add", address + "/24", "dev", "eth0"],
                            [*host.prefix, "ip", "link", "set", "eth0", "up"],
                            [*host.prefix, "ip", "route", "add", "224.0.0.0/4", "dev", "eth0"]):
                subprocess.run(command, check=True)
            self.hosts[address] = host
        subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", name], check=True)
        self.mac = up_mac(name)

    def prefix(self, address):
        return self.hosts[address].prefix

    def close(self):
        for host in self.hosts.values():
            host.close()
