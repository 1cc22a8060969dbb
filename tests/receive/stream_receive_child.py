"""Child programs of test_stream_receive.py. The isolated fixture runs each in
a network namespace of its own:

    stream_receive_child.py NAME [ARGUMENT...]

TARN_TEST_RECEIVER names the data receiver new_stream() asks for
(Automatic when unset), TARN_TEST_TOOLS the folder of the stream sender and
the C test camera; a program's tool arguments come as one argument string."""

import atexit
import gc
import json
import os
import pathlib
import socket
import struct
import subprocess
import sys
import threading
import time

import child
from child import out

import numpy as np

import tarn_base_313 as tarn
import tarn_receive_313 as rx

TOOLS = pathlib.Path(os.environ.get("TARN_TEST_TOOLS", "."))
ARGUMENTS = child.ARGUMENTS


def new_stream():
    """A GigE Vision stream with the data receiver the test asks for."""
    stream = rx.TnStreamGEV()
    receiver = os.environ.get("TARN_TEST_RECEIVER", "Automatic")
    assert stream.GetParameters().SetEnumValue("DataReceiver", receiver)[0].IsOK()
    return stream


# The fake camera's pattern: pixel (x, y) of block n is (x + y + n) % 255.
def fake_pattern(width, height, block):
    ramp = np.add.outer(np.arange(height), np.arange(width))
    return ((ramp + block) % 255).astype(np.uint8)


def holds_fake_pattern(buffer):
    image = buffer.GetImage()
    pixels = image.GetDataPointer()
    return pixels.shape == (image.GetHeight(), image.GetWidth()) and \
        bool((pixels == fake_pattern(image.GetWidth(), image.GetHeight(), buffer.GetBlockID())).all())


# The C test camera's and the SDK sender's: byte i is (i % line + i // line)
# & 0xFF, bytes 0 to 7 the block id.
def holds_test_pattern(buffer, width, rows=None):
    data = buffer.GetImage().GetDataPointer().reshape(-1)
    if int.from_bytes(bytes(data[:8]), "big") != buffer.GetBlockID():
        return False
    lines = data.reshape(-1, width)
    for row in range(lines.shape[0]) if rows is None else rows:
        index = np.arange(row * width, (row + 1) * width)
        expected = ((index % width + index // width) & 0xFF).astype(np.uint8)
        start = 8 if row == 0 else 0
        if not (lines[row, start:] == expected[start:]).all():
            return False
    return True


def sender(arguments, **options):
    """The stream sender tool, started with ARGUMENTS; killed at exit."""
    send = subprocess.Popen([str(TOOLS / "tn_gvsp_send"), *arguments.split()], **options)
    atexit.register(send.kill)
    return send


def start_fastcam(arguments):
    camera = child.start_camera([str(TOOLS / "fastcam"), "-q", *arguments.split()], "127.0.0.1", 100, 100)
    atexit.register(camera.kill)
    return camera


class Connection:
    """The device found at 127.0.0.1, connected, and a stream opened on it."""

    def __init__(self):
        system = tarn.TnSystem()
        system.SetDetectionTimeout(500)
        found, info = system.FindDevice("127.0.0.1")
        result, self.device = rx.TnDevice.CreateAndConnect(info)
        assert result.IsOK(), result.GetCodeString()
        self.features = self.device.GetParameters()
        self.stream = new_stream()
        assert self.stream.Open(info, 0).IsOK()
        out["receiver"] = self.stream.GetDataReceiverType()

    def start(self):
        result = self.device.SetStreamDestination(self.stream.GetLocalIPAddress(), self.stream.GetLocalPort())
        assert result.IsOK(), str(result)
        result = self.features.Get("AcquisitionStart").Execute()
        assert result.IsOK(), str(result)

    def stop(self):
        self.features.Get("AcquisitionStop").Execute()


def open_stream(port, target="127.0.0.1"):
    """A stream opened on TARGET (an address, or a device's information)
    and PORT."""
    stream = new_stream()
    assert stream.Open(target, port).IsOK()
    out["receiver"] = stream.GetDataReceiverType()
    return stream


def receive_until_silent(stream, check):
    """Retrieves and queues again until 2 s pass without a frame: each
    frame's check."""
    checks = []
    while True:
        result, buffer, operation = stream.RetrieveBuffer(2000)
        if not result.IsOK():
            return checks
        checks.append(check(buffer, operation))
        stream.QueueBuffer(buffer)


if child.NAME == "fake_camera_frames_equal_what_aravis_receives":
    # aravis's own client first, from the same device: ARGUMENTS are its
    # command and the folder it saves frames to.
    grab_command, folder = json.loads(ARGUMENTS[0]), ARGUMENTS[1]
    camera = child.start_fake_camera("TNSTREAM")
    grab = subprocess.run(grab_command, capture_output=True, text=True, timeout=30,
                          env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
    # The image's width and height, then the ids of the frames it saved.
    lines = [line.split() for line in grab.stdout.splitlines() if line]
    out["aravis"] = (lines[0] + [line[0] for line in lines[1:] if line[0].isdigit()]) if lines else []
    out["aravis errors"] = grab.stderr[-1000:]
    c = Connection()
    assert c.features.SetEnumValue("PixelFormat", "Mono8")[0].IsOK()
    width, height = c.features.GetIntegerValue("Width")[1], c.features.GetIntegerValue("Height")[1]
    buffers = [tarn.TnBuffer() for _ in range(6)]
    for buffer in buffers:
        buffer.Alloc(c.features.GetIntegerValue("PayloadSize")[1])
        assert c.stream.QueueBuffer(buffer).GetCode() == rx.TN_PENDING
    c.start()
    frames = []
    for _ in range(8):
        result, buffer, operation = c.stream.RetrieveBuffer(3000)
        image = buffer.GetImage()
        frames.append([result.GetCodeString(), operation.GetCodeString(), buffer.GetBlockID(), image.GetWidth(),
                       image.GetHeight(), image.GetPixelType() == rx.TnPixelMono8, holds_fake_pattern(buffer)])
        if len(frames) == 1:
            first = buffer.GetImage().GetDataPointer().copy()
        c.stream.QueueBuffer(buffer)
    c.stop()
    out["frames"] = frames
    out["size"] = [width, height]
    # What aravis received, shifted by the frame ids, is what arrived here.
    theirs = out["aravis"][2:]
    if theirs:
        saved = np.fromfile(f"{folder}/{theirs[0]}.raw", np.uint8).reshape(height, width)
        shift = (frames[0][2] - int(theirs[0])) % 255
        out["same as aravis"] = bool((((saved.astype(int) + shift) % 255) == first).all())
        out["aravis pattern"] = bool((saved == fake_pattern(width, height, int(theirs[0]))).all())
    c.stream.Close()
    camera.kill()

if child.NAME == "fake_camera_through_a_pipeline_with_a_python_sink":
    import gc
    import weakref

    class Sink(rx.TnPipelineEventSink):
        def __init__(self):
            super().__init__()
            self.frames, self.threads, self.done = [], set(), threading.Event()
            self.local, self.calls, self.given = threading.local(), [], set()

        def OnBufferReady(self, pipeline):
            self.threads.add(threading.get_ident())
            self.given.add(weakref.ref(pipeline))
            # One Python thread state serves every call on the pipeline's thread.
            self.local.calls = getattr(self.local, "calls", 0) + 1
            self.calls.append(self.local.calls)
            result, buffer, operation = pipeline.RetrieveNextBuffer(0)
            if result.IsOK():
                self.frames.append([buffer.GetBlockID(), operation.IsOK(), holds_fake_pattern(buffer)])
                pipeline.ReleaseBuffer(buffer)
            if len(self.frames) >= 6:
                self.done.set()

    camera = child.start_fake_camera("TNSTREAM")
    c = Connection()
    sink = Sink()
    pipeline = rx.TnPipeline(c.stream)
    pipeline.SetBufferSize(c.features.GetIntegerValue("PayloadSize")[1])
    assert pipeline.RegisterEventSink(sink).IsOK()
    out["start"] = pipeline.Start().GetCodeString()
    c.start()
    out["in time"] = sink.done.wait(20)
    c.stop()
    pipeline.Stop()
    out["frames"] = sink.frames
    out["own thread"] = threading.get_ident() not in sink.threads and len(sink.threads) == 1
    out["one state"] = sink.calls == list(range(1, len(sink.calls) + 1))
    # The objects the sink was given go once the pipeline's thread has ended.
    gc.collect()
    out["given"] = [len(sink.given), sum(given() is None for given in sink.given)]
    pipeline.UnregisterEventSink(sink)
    camera.kill()

if child.NAME == "fake_camera_packet_loss":
    # ARGUMENTS: the fake camera's packet loss in a thousand.
    camera = child.start_fake_camera("TNSTREAM", "-r", ARGUMENTS[0])
    c = Connection()
    buffers = child.queue_buffers(c.stream, 8, c.features.GetIntegerValue("PayloadSize")[1])
    c.start()
    complete = failed = wrong = 0
    for _ in range(40):
        result, buffer, operation = c.stream.RetrieveBuffer(3000)
        assert result.IsOK(), result.GetCodeString()
        if operation.IsOK():
            complete += 1
            wrong += not holds_fake_pattern(buffer)
        else:
            failed += 1
            assert buffer.GetLostPacketCount() > 0 or operation.GetCode() == rx.TN_RESENDS_FAILURE
        c.stream.QueueBuffer(buffer)
    c.stop()
    out["counts"] = [complete, failed, wrong]
    out["lost"] = c.stream.GetParameters().GetIntegerValue("PacketsLost")[1]
    camera.kill()

if child.NAME == "sender_loss_reordering_and_duplicates":
    stream = open_stream(50100)
    buffers = child.queue_buffers(stream, 32, 320 * 200)
    send = sender(ARGUMENTS[0])
    checks = receive_until_silent(stream, lambda buffer, operation: (
        operation.GetCodeString(), operation.IsOK() and holds_test_pattern(buffer, 320)))
    send.wait(30)
    out["complete"] = sum(code == "OK" for code, _ in checks)
    out["wrong"] = sum(code == "OK" and not good for code, good in checks)
    out["codes"] = sorted({code for code, _ in checks if code != "OK"})
    out["failed"] = len(checks) - out["complete"]
    features = stream.GetParameters()
    out["statistics"] = [features.GetIntegerValue(name)[1]
                         for name in ("PacketsLost", "PacketsOutOfOrder", "PacketsRedundant")]

if child.NAME == "timeouts_and_small_buffers":
    stream, small = rx.TnStreamGEV(), tarn.TnBuffer()
    assert stream.Open("127.0.0.1", 50102).IsOK()
    small.Alloc(1000)
    stream.QueueBuffer(small)
    result = stream.RetrieveBuffer(200)[0]
    out["silent"] = [result.GetCodeString(), result.GetDescription()]
    send = sender(ARGUMENTS[0])
    result, buffer, operation = stream.RetrieveBuffer(3000)
    out["small"] = [result.GetCodeString(), operation.GetCodeString(), operation.GetDescription(),
                    buffer.GetBlockID()]
    send.wait(30)
    # The other two blocks found no buffer: once the stream has counted them
    # (a loaded machine may take a while), nothing more comes.
    deadline = time.monotonic() + 20
    while stream.GetParameters().GetIntegerValue("BlocksDropped")[1] < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    stream.QueueBuffer(small)
    result = stream.RetrieveBuffer(200)[0]
    out["heard"] = [result.GetCodeString(), result.GetDescription()]
    rtp = rx.TnStreamRTP()
    rtp.PrepareFor(64, 48, rx.TnPixelMono8)
    assert rtp.Open("127.0.0.1", 0).IsOK()
    frame = tarn.TnBuffer()
    frame.Alloc(64 * 48)
    rtp.QueueBuffer(frame)
    out["rtp"] = [rtp.RetrieveBuffer(150)[0].GetDescription(), rtp.GetLocalPort()]

if child.NAME == "resend_against_the_sender":
    stream = new_stream()
    features = stream.GetParameters()
    assert features.SetIntegerValue("MaximumBlocksInFlight", 64).IsOK()
    assert stream.Open("127.0.0.1", 50101).IsOK()
    out["receiver"] = stream.GetDataReceiverType()
    # The sender's port answers no register read: it offers no resend, until told.
    out["offered"] = features.GetBooleanValue("DeviceSupportsPacketResend")[1]
    assert features.SetBooleanValue("RequestMissingPackets", True).IsOK()
    assert features.SetIntegerValue("ResendResponseTimeout", 200000).IsOK()
    assert features.SetIntegerValue("MaximumResendLateness", 2000000).IsOK()
    # No share of the packets received limits the requests: a receive thread
    # the machine held up takes the whole burst at once and finds every hole
    # after the last packet came, when no packet earns it a share any more.
    assert features.SetIntegerValue("MaximumResendShare", 0).IsOK()
    buffers = child.queue_buffers(stream, 64, 320 * 200)
    send = sender(ARGUMENTS[0])
    checks = receive_until_silent(stream, lambda buffer, operation: (
        buffer.GetBlockID(), operation.GetCodeString(), operation.IsOK() and holds_test_pattern(buffer, 320)))
    send.wait(30)
    out["ids"] = [block for block, _, _ in checks]
    out["bad"] = [[block, code] for block, code, good in checks if not good]
    out["recovered"] = features.GetIntegerValue("PacketsRecovered")[1]
    out["requests"] = features.GetIntegerValue("ResendRequestsSent")[1]
    out["dropped"] = features.GetIntegerValue("BlocksDropped")[1]

def crafted_block(number, height, packets, size, lines):
    """The datagrams of block NUMBER, crafted: a leader of 64 x HEIGHT Mono8,
    PACKETS payload packets of SIZE bytes (each byte the block's number) and
    a trailer telling LINES."""
    header = lambda form, packet: struct.pack(">HHBBH", 0, number, form, 0, packet)
    return [header(1, 0) + struct.pack(">HHQIIIIIHH", 0, 1, 0, 0x01080001, 64, height, 0, 0, 0, 0),
            *(header(3, packet) + bytes([number]) * size for packet in range(1, packets + 1)),
            header(2, packets + 1) + struct.pack(">HHI", 0, 1, lines)]


def crafted_stream():
    """The C test camera, a stream opened on it to be fed crafted blocks
    instead, and a UDP socket to send them from."""
    camera = start_fastcam("")
    found, info = tarn.TnSystem().FindDevice("127.0.0.1")
    return camera, open_stream(0, info), socket.socket(socket.AF_INET, socket.SOCK_DGRAM)


if child.NAME == "blocks_shorter_than_they_describe":
    # A stream on the C test camera, fed crafted blocks instead: a leader of
    # 64 x 16 Mono8, PACKETS payload packets of 256 bytes (each block's bytes
    # its id), and a trailer telling LINES.
    camera, stream, send = crafted_stream()
    buffer = tarn.TnBuffer()
    buffer.Alloc(1024)
    out["blocks"] = []
    for block, packets, lines in [(1, 4, 16), (2, 1, 16), (3, 1, 4)]:
        datagrams = crafted_block(block, 16, packets, 256, lines)
        stream.QueueBuffer(buffer)
        for datagram in datagrams:
            send.sendto(datagram, ("127.0.0.1", stream.GetLocalPort()))
        result, buffer, operation = stream.RetrieveBuffer(2000)
        image = buffer.GetImage()
        out["blocks"].append([operation.GetCodeString(), operation.GetDescription(), image.GetWidth(),
                              image.GetHeight(), buffer.GetAcquiredSize(),
                              sorted(set(image.GetDataPointer().reshape(-1).tolist()))])
    stream.Close()
    camera.terminate()

if child.NAME == "overtaken_blocks":
    # A stream on the C test camera, fed crafted blocks instead: 64 x 4 Mono8
    # in a leader, two payload packets of 128 bytes (each block's bytes its
    # id) and a trailer; block 3's packet ARGUMENTS[0] (1: its first payload
    # packet, 0: its leader) comes before all of block 2.
    camera, stream, send = crafted_stream()
    # Block 2 comes within the wait for late packets, on a busy machine too.
    assert stream.GetParameters().SetIntegerValue("ResendRequestDelay", 500000).IsOK()
    buffers = [tarn.TnBuffer() for _ in range(4)]
    for buffer in buffers:
        buffer.Alloc(256)
        stream.QueueBuffer(buffer)

    def block(number):
        return crafted_block(number, 4, 2, 128, 4)

    first = int(ARGUMENTS[0])
    third = block(3)
    for datagram in block(1) + [third[first]] + block(2) + third[:first] + third[first + 1:]:
        send.sendto(datagram, ("127.0.0.1", stream.GetLocalPort()))
    blocks = []
    while True:
        result, buffer, operation = stream.RetrieveBuffer(2000)
        if not result.IsOK():
            break
        blocks.append([buffer.GetBlockID(), operation.GetCodeString(),
                       sorted(set(buffer.GetDataPointer().reshape(-1).tolist()))])
    out["blocks"] = sorted(blocks)
    parameters = stream.GetParameters()
    out["missed"] = parameters.GetIntegerValue("BlocksMissed")[1]
    out["lost"] = parameters.GetIntegerValue("PacketsLost")[1]
    stream.Close()
    camera.terminate()

if child.NAME == "restarted_sender":
    # Crafted blocks of 64 x 4 Mono8 (each block's bytes its id) from one
    # socket, ids FIRST to LAST of ARGUMENTS[0]'s first run ("1-40,1-20");
    # the socket closes, and 1.5 s later another sends the next run. Each
    # block is taken before the next goes.
    stream = open_stream(50104)
    buffers = [tarn.TnBuffer() for _ in range(4)]
    for buffer in buffers:
        buffer.Alloc(256)
        stream.QueueBuffer(buffer)
    runs = [[int(bound) for bound in run.split("-")] for run in ARGUMENTS[0].split(",")]
    out["runs"] = []
    for index, (first, last) in enumerate(runs):
        if index:
            time.sleep(1.5)
        send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken = []
        for number in range(first, last + 1):
            for datagram in crafted_block(number, 4, 2, 128, 4):
                send.sendto(datagram, ("127.0.0.1", stream.GetLocalPort()))
            result, buffer, operation = stream.RetrieveBuffer(1000)
            if result.IsOK():
                taken.append([buffer.GetBlockID(), operation.GetCodeString(),
                              sorted(set(buffer.GetDataPointer().reshape(-1).tolist()))])
                stream.QueueBuffer(buffer)
        send.close()
        out["runs"].append(taken)
    parameters = stream.GetParameters()
    out["counts"] = [parameters.GetIntegerValue(name)[1] for name in ("BlocksFailed", "BlocksMissed", "BlocksDropped")]
    stream.Close()

if child.NAME == "fastcam_through_a_pipeline":
    # ARGUMENTS: the camera's arguments, the packet size, the frame width,
    # then how many frames to take, or "whole:N" for all that come in two
    # seconds and until N came complete (a busy machine's camera sends fewer
    # a second; 60 s at most), with eight buffers and four rows checked.
    # out["stream"]: what the receiver made of the blocks (complete, failed,
    # dropped whole), the packets the system dropped for want of room, and
    # the frames the pipeline dropped because this program took them late.
    camera = start_fastcam(ARGUMENTS[0])
    width, frames = int(ARGUMENTS[2]), ARGUMENTS[3]
    c = Connection()
    c.features.SetIntegerValue("GevSCPSPacketSize", int(ARGUMENTS[1]))
    pipeline = rx.TnPipeline(c.stream)
    pipeline.SetBufferSize(c.features.GetIntegerValue("PayloadSize")[1])
    rows = None
    whole = frames.startswith("whole:")
    if whole:
        pipeline.SetBufferCount(8)
        height = c.features.GetIntegerValue("Height")[1]
        rows = (0, 1, height // 2 - 1, height - 1)
    pipeline.Start()
    c.start()
    complete = failed = wrong = taken = 0
    began = time.monotonic()
    while time.monotonic() < began + 2 or complete < int(frames[6:]) and time.monotonic() < began + 60 if whole else \
            taken < int(frames):
        result, buffer, operation = pipeline.RetrieveNextBuffer(3000)
        assert result.IsOK(), result.GetCodeString()
        taken += 1
        if operation.IsOK():
            complete += 1
            wrong += not holds_test_pattern(buffer, width, rows)
        else:
            failed += 1
        pipeline.ReleaseBuffer(buffer)
    c.stop()
    pipeline.Stop()
    parameters = c.stream.GetParameters()
    out["counts"] = [complete, failed, wrong]
    out["resend"] = [parameters.GetBooleanValue("RequestMissingPackets")[1],
                     parameters.GetIntegerValue("PacketsRecovered")[1]]
    out["stream"] = {name: parameters.GetIntegerValue(name)[1] for name in (
        "BlocksCompleted", "BlocksFailed", "BlocksDropped", "SocketDrops", "PipelineImagesDropped")}
    camera.terminate()

if child.NAME == "fastcam_packet_size_changed_while_streaming":
    # Smaller, jumbo, then ordinary packets again, the stream open all along.
    camera = start_fastcam(ARGUMENTS[0])
    c = Connection()
    buffers = child.queue_buffers(c.stream, 16, 320 * 200)
    c.start()
    out["codes"] = []
    for size in (1500, 600, 8000, 1500):
        assert c.features.SetIntegerValue("GevSCPSPacketSize", size).IsOK()
        codes = []
        for _ in range(6):
            result, buffer, operation = c.stream.RetrieveBuffer(2000)
            assert result.IsOK(), result.GetCodeString()
            codes.append(operation.GetCodeString() if operation.IsOK() and holds_test_pattern(buffer, 320) else
                         "wrong " + operation.GetCodeString())
            c.stream.QueueBuffer(buffer)
        out["codes"].append(codes)
    c.stop()
    camera.terminate()

if child.NAME == "fastcam_through_a_short_link_outage":
    # The C test camera (ARGUMENTS[0]) in a network namespace of its own,
    # behind a veth pair: the link goes down for ARGUMENTS[1] seconds while it
    # streams, then comes back; then this host's address changes.
    outage = float(ARGUMENTS[1])
    camera = subprocess.Popen(
        ["unshare", "-n", "sh", "-c", "until ip link show lk_cam >/dev/null 2>&1; do sleep 0.02; done; "
         "ip link set lo up && ip addr add 10.77.0.1/24 dev lk_cam && ip link set lk_cam up && "
         'exec "$0" -q -a 10.77.0.1 ' + ARGUMENTS[0], str(TOOLS / "fastcam")])
    atexit.register(camera.kill)

    def ip(*arguments):
        subprocess.run(["ip", *arguments], check=True)

    # The link's far end goes to the camera's namespace once it has one.
    ours = os.readlink("/proc/self/ns/net")
    while os.readlink(f"/proc/{camera.pid}/ns/net") == ours:
        time.sleep(0.01)
    ip("link", "add", "lk_host", "type", "veth", "peer", "name", "lk_cam", "netns", str(camera.pid))
    ip("addr", "add", "10.77.0.2/24", "dev", "lk_host")
    ip("link", "set", "lk_host", "up")
    system = tarn.TnSystem()
    system.SetDetectionTimeout(200)
    for attempt in range(50):
        found, info = system.FindDevice("10.77.0.1")
        if found.IsOK():
            break
    assert found.IsOK(), "the camera did not answer"
    lost = []

    class Sink(rx.TnDeviceEventSink):
        def OnLinkDisconnected(self, device):
            lost.append(time.monotonic())

    sink = Sink()
    result, device = rx.TnDevice.CreateAndConnect(info)
    assert result.IsOK(), result.GetDescription()
    device.RegisterEventSink(sink)
    out["heartbeat timeout"] = device.ReadRegister(0x0938)[1]
    stream = new_stream()
    assert stream.Open(info, 0).IsOK()
    features = device.GetParameters()
    buffers = child.queue_buffers(stream, 16, features.GetIntegerValue("PayloadSize")[1])
    assert device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK()
    assert features.Get("AcquisitionStart").Execute().IsOK()
    frames = []

    def take(seconds, whole=0):
        """Frames for SECONDS, then until WHOLE whole ones came since the
        start (10 s at most: a busy machine's camera sends fewer a second)."""
        start = time.monotonic()
        since = len(frames)
        while time.monotonic() < start + seconds or \
                sum(frame[1] for frame in frames[since:]) < whole and time.monotonic() < start + 10:
            result, buffer, operation = stream.RetrieveBuffer(100)
            if result.IsOK():
                frames.append((time.monotonic(), operation.IsOK() and holds_test_pattern(buffer, 320, (0, 99)),
                               buffer.GetBlockID()))
                stream.QueueBuffer(buffer)

    take(0.5, 11)
    ip("link", "set", "lk_host", "down")
    down, cpu = time.monotonic(), time.process_time()
    take(outage)
    out["cpu during the outage"] = time.process_time() - cpu
    ip("link", "set", "lk_host", "up")
    up = time.monotonic()
    take(1.5, 41)
    after = [(when - up, whole, block) for when, whole, block in frames if when > up]
    out["before"] = sum(whole for when, whole, block in frames if when < down)
    out["first after"] = after[0][0] if after else None
    out["after"] = [whole for when, whole, block in after]
    out["lost during the outage"] = [when - down for when in lost]
    out["in control"] = [device.IsConnected(), device.ReadRegister(0x0A00)[1]]
    # A new address leaves the session no way back: reported at once.
    ip("addr", "add", "10.77.0.3/24", "dev", "lk_host")
    ip("addr", "del", "10.77.0.2/24", "dev", "lk_host")
    changed = time.monotonic()
    while not lost and time.monotonic() < changed + 5:
        time.sleep(0.01)
    out["lost after the change"] = [when - changed for when in lost]
    features.Get("AcquisitionStop").Execute()
    stream.Close()

if child.NAME == "receive_thread_priority":
    def real_time_threads():
        time.sleep(0.2)
        return sum(os.sched_getscheduler(int(task)) == os.SCHED_FIFO for task in os.listdir("/proc/self/task"))

    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
        out["privileged"] = True
    except PermissionError:
        out["privileged"] = False
    stream = open_stream(50101)
    out["set"] = stream.SetUserModeDataReceiverThreadPriority(10).GetCodeString()
    out["got"] = stream.GetUserModeDataReceiverThreadPriority()
    out["real-time"] = real_time_threads()
    if out["receiver"] == 0:
        automatic = rx.TnStreamGEV()
        assert automatic.Open("127.0.0.1", 50102).IsOK()
        assert automatic.SetUserModeDataReceiverThreadPriority(10).IsOK()
        out["automatic"] = [automatic.GetDataReceiverType(), real_time_threads()]
        buffers = child.queue_buffers(automatic, 1, 320 * 200)
        assert sender(ARGUMENTS[0]).wait(30) == 0
        assert automatic.RetrieveBuffer(2000)[0].IsOK()
        out["automatic"] += [automatic.GetDataReceiverType(), real_time_threads()]

if child.NAME == "without_the_privilege":
    # This file again, as a process that may not open packet sockets.
    run = child.rerun("received_through_the_socket", *ARGUMENTS,
                      prefix=["setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw"])
    out.update(run.result if run.result is not None else {"errors": run.stderr[-2000:]})

if child.NAME == "received_through_the_socket":
    stream = new_stream()
    assert stream.Open("127.0.0.1", 50103).IsOK()
    out["automatic"] = stream.GetDataReceiverType()
    buffers = child.queue_buffers(stream, 8, 320 * 200)
    send = sender(ARGUMENTS[0])
    out["good"] = sum(receive_until_silent(stream, lambda buffer, operation: (
        operation.IsOK() and holds_test_pattern(buffer, 320))))
    send.wait(30)
    stream.AbortQueuedBuffers()
    while stream.RetrieveBuffer(0)[0].IsOK():
        pass
    stream.Close()
    stream.GetParameters().SetEnumValue("DataReceiver", "PacketRing")
    out["ring"] = stream.Open("127.0.0.1", 50103).GetCodeString()

# ---------------------------------------------------------------- endings

if child.NAME == "sinks_stop_and_fail_on_every_thread":
    stream = open_stream(50102)
    send = sender(ARGUMENTS[0], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    class Stopping(rx.TnPipelineEventSink):
        def __init__(self):
            super().__init__()
            self.stopped = threading.Event()

        def OnBufferReady(self, pipeline):
            out["stop inside"] = pipeline.Stop().GetCodeString()
            out["started inside"] = pipeline.IsStarted()

        def OnStop(self, pipeline):
            self.stopped.set()

    stopping = Stopping()
    pipeline = rx.TnPipeline(stream)
    pipeline.RegisterEventSink(stopping)
    pipeline.Start()
    out["stopped by the sink"] = stopping.stopped.wait(10)
    time.sleep(0.2)
    out["started after"] = pipeline.IsStarted()
    out["again"] = pipeline.Start().GetCodeString()
    pipeline.UnregisterEventSink(stopping)
    pipeline.Stop()

    # Overrides that raise on the calling thread: each prints its line, and
    # the wrapper returns normally (no SystemError).
    class Failing(rx.TnPipelineEventSink):
        def OnStart(self, pipeline): raise RuntimeError("start")
        def OnStop(self, pipeline): raise RuntimeError("stop")
        def OnReset(self, pipeline): raise RuntimeError("reset")
        def OnBufferCreated(self, pipeline, buffer): raise ValueError("created")
        def OnBufferDeleted(self, pipeline, buffer): raise KeyError("deleted")
        def OnBufferReady(self, pipeline): raise RuntimeError("ready")

    failing = Failing()
    other = rx.TnPipeline(stream)
    other.RegisterEventSink(failing)
    print("--- calls", flush=True)
    out["calls"] = [other.SetBufferCount(2).GetCodeString(), other.Start().GetCodeString(),
                    other.Reset().GetCodeString(), other.Stop().GetCodeString()]
    del other
    print("--- done", flush=True)

if child.NAME == "streams_and_pipelines_end_in_any_order":
    stream = open_stream(50102)
    send = sender(ARGUMENTS[0], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A stream freed with buffers queued: the buffers stay the program's.
    buffers = child.queue_buffers(stream, 4, 320 * 200)
    pipeline = rx.TnPipeline(stream)
    pipeline.SetBufferSize(320 * 200)
    pipeline.Start()
    out["running"] = pipeline.RetrieveNextBuffer(3000)[0].GetCodeString()
    del stream
    # Frames done before the stream went are still handed out; then the
    # pipeline says its stream is gone.
    for _ in range(64):
        result, ready, _ = pipeline.RetrieveNextBuffer(0)
        if not result.IsOK():
            break
        pipeline.ReleaseBuffer(ready)
    out["after the stream"] = [pipeline.IsStarted(), pipeline.Start().GetCodeString(), result.GetCodeString()]
    out["buffers"] = [buffer.GetSize() for buffer in buffers]
    del pipeline

    # Buffers dropped while queued stay queued, and come back filled.
    stream = new_stream()
    assert stream.Open("127.0.0.1", 50102).IsOK()
    buffers = child.queue_buffers(stream, 4, 320 * 200)
    del buffers[0:2]
    gc.collect()
    out["queued"] = stream.GetQueuedBufferCount()
    back = [stream.RetrieveBuffer(3000) for _ in range(4)]
    out["still receives"] = [[result.GetCodeString(), buffer.GetSize()] for result, buffer, operation in back]
    out["dropped ones back"] = sum(not any(buffer.this == kept.this for kept in buffers) for _, buffer, _ in back)

    # A factory stream freed under a pipeline.
    result, made = rx.TnStream.CreateAndOpen("127.0.0.1")
    pipeline = rx.TnPipeline(made)
    out["factory"] = [type(made).__name__, pipeline.Start().GetCodeString()]
    rx.TnStream.Free(made)
    out["freed"] = [pipeline.IsStarted(), pipeline.Start().GetCodeString()]

if child.NAME == "exits_with_a_running_pipeline":
    # This file again, once for each way to end, with a pipeline running.
    endings = ["falls_off_its_end", "sys_exit", "keeps_everything"]
    out["results"] = {}
    for ending in endings:
        run = child.rerun("ending", ending, *ARGUMENTS, timeout=30)
        out["results"][ending] = [run.returncode, "exiting" in run.stdout, run.stderr[-300:]]

if child.NAME == "ending":
    ending, arguments = ARGUMENTS[0], ARGUMENTS[1]
    stream = open_stream(50102)
    send = sender(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    class Sink(rx.TnPipelineEventSink):
        def OnBufferReady(self, pipeline):
            result, buffer, operation = pipeline.RetrieveNextBuffer(0)
            if result.IsOK():
                pipeline.ReleaseBuffer(buffer)
            time.sleep(0.001)  # a sink that holds the thread while the program ends

    sink = Sink()
    sink.__disown__()
    pipeline = rx.TnPipeline(stream)
    pipeline.RegisterEventSink(sink)
    pipeline.Start()
    while pipeline.RetrieveNextBuffer(1000)[0].GetCode() != rx.TN_OK:
        pass
    print("exiting", flush=True)
    if ending == "sys_exit":
        sys.exit(3)
    if ending == "keeps_everything":
        keep = [stream, pipeline]
