"""One receiver of bench_impaired.py: receives fastcam's stream for a while
and prints one line

    RESULT receiver=NAME good=N failed=N unseen=N bad=N resent=N cpu_s=S switches=N seconds=S ...

`good` counts frames handed back complete, `bad` those of them with one byte
or more unlike the camera's (every byte is compared: block id in bytes 0 to
7, byte i = (i % line + i // line) & 0xFF), `failed` frames handed back
failed, `unseen` block ids that never came back at all, `resent` the packets
the camera sent again (its FastCamResentPackets), `cpu_s` the process's
CPU time while the camera streamed and `switches` its threads' context
switches meanwhile (voluntary and not: each a wake-up or a preemption). Frames are counted from the first one
to come back up to the newest block id at the end of the run; the receiver
waits a second more for the failed blocks it still holds.

    python3 rx_impaired.py --aravis ...            # a python3 with aravis's binding
    PYTHONPATH=build/python .venv/bin/python rx_impaired.py ...

Both kinds run the same per-frame check in Python, so that their CPU times
compare: the block id, then with `--check full` (the default) the rest of
the frame against a prepared copy with the C library's memcmp, with
`--check sample` 64 bytes spread over it (`bad` then counts only what
those show). Both find the frame's address where the program recorded it
when it made the buffer: aravis's buffer's user data, our buffer's number
(SetID); a numpy view's array interface, built for every frame, would cost
our side work that aravis's side does not do."""

import argparse
import ctypes
import resource
import sys
import time

LIBC = ctypes.CDLL(None)
LIBC.memcmp.argtypes = (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
LIBC.memcmp.restype = ctypes.c_int


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def switches():
    """The context switches of all the process's threads so far."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_nvcsw + usage.ru_nivcsw


class Tally:
    """Frames as they come back, and fastcam's pattern to check them by."""

    def __init__(self, size, line, sample=False):
        base = bytes(range(256)) * ((line + 255) // 256 + 1)
        rows = (size + line - 1) // line
        image = b"".join(base[y % 256:y % 256 + line] for y in range(rows))[:size]
        self.expected = ctypes.create_string_buffer(image, size)
        self.size = size
        step = max(1, (size - 8) // 64)
        self.samples = [(offset, image[offset]) for offset in range(8, size, step)][:64] if sample else None
        self.good = self.failed = self.bad = 0
        self.seen = set()
        self.switches = 0
        self.first = None
        self.cutoff = None  # the newest id when the run ended: later ones are not counted

    def take(self, block, complete, address):
        if self.first is None:
            self.first = block
        if block < self.first or (self.cutoff is not None and block > self.cutoff) or block in self.seen:
            return
        self.seen.add(block)
        if not complete:
            self.failed += 1
            return
        self.good += 1
        same = int.from_bytes(ctypes.string_at(address, 8), "big") == block
        if same and self.samples is None:
            same = LIBC.memcmp(address + 8, ctypes.addressof(self.expected) + 8, self.size - 8) == 0
        elif same:
            frame = (ctypes.c_uint8 * self.size).from_address(address)
            same = all(frame[offset] == value for offset, value in self.samples)
        self.bad += not same

    def end(self):
        self.cutoff = max(self.seen) if self.seen else 0

    def unseen(self):
        return self.cutoff - self.first + 1 - len(self.seen) if self.seen else 0


def read_again(read):
    """A camera register read that a congested link may lose: tried again."""
    for _ in range(10):
        try:
            value = read()
        except Exception:  # aravis's GLib.Error
            value = None
        if value is not None:
            return value
        time.sleep(0.2)
    return -1


def receive(pop, give_back, start, stop, tally, duration):
    """Runs the stream: pop() -> (block, complete, address, handle) or None."""
    for attempt in range(5):  # a congested link may lose the command's answer
        try:
            start()
            break
        except Exception:  # aravis's GLib.Error
            if attempt == 4:
                raise
    begin_cpu, begin_switches, begin = cpu_seconds(), switches(), time.monotonic()
    while time.monotonic() < begin + duration:
        got = pop()
        if got is not None:
            tally.take(*got[:3])
            give_back(got[3])
    cpu, seconds = cpu_seconds() - begin_cpu, time.monotonic() - begin
    tally.switches = switches() - begin_switches
    tally.end()
    drain = time.monotonic() + 1.0
    while time.monotonic() < drain:
        got = pop()
        if got is not None:
            tally.take(*got[:3])
            give_back(got[3])
    stop()
    return cpu, seconds


def tarn_buffers(tarn, stream, payload, count):
    """COUNT buffers of PAYLOAD bytes queued to our STREAM (to keep), each
    recording its memory's address once as its number, as aravis_buffers
    records it as the buffer's user data."""
    buffers = [tarn.TnBuffer() for _ in range(count)]
    for buffer in buffers:
        buffer.Alloc(payload)
        buffer.SetID(buffer.GetDataPointer().__array_interface__["data"][0])
        stream.QueueBuffer(buffer)
    return buffers


def aravis_buffers(Aravis, stream, payload, count):
    """COUNT buffers of PAYLOAD bytes pushed to aravis's STREAM, each
    recording its memory's address as its user data; the memory (to keep)
    and pop() -> (block, complete, address, buffer) or None."""
    memories = []
    for _ in range(count):
        memory = (ctypes.c_uint8 * payload)()
        memories.append(memory)
        stream.push_buffer(Aravis.Buffer.new_full(payload, ctypes.addressof(memory), ctypes.addressof(memory), None))

    def pop():
        buffer = stream.timeout_pop_buffer(200000)
        if buffer is None:
            return None
        return (buffer.get_frame_id(), buffer.get_status() == Aravis.BufferStatus.SUCCESS, buffer.get_user_data(),
                buffer)

    return memories, pop


def run_aravis(args):
    import gi
    gi.require_version("Aravis", "0.8")
    from gi.repository import Aravis

    Aravis.update_device_list()
    camera = Aravis.Camera.new(args.address)
    camera.set_pixel_format_from_string("Mono8")
    camera.set_region(0, 0, args.width, args.height)
    camera.gv_set_packet_size(args.packet_size)
    try:
        camera.set_float("AcquisitionFrameRate", args.rate)
    except Exception:  # a sender without the feature streams at its own rate (GLib.Error)
        pass
    camera.set_acquisition_mode(Aravis.AcquisitionMode.CONTINUOUS)
    payload = camera.get_payload()
    tally = Tally(payload, args.width, args.check == "sample")
    stream = camera.create_stream(None, None)
    memories, pop = aravis_buffers(Aravis, stream, payload, args.buffers)
    cpu, seconds = receive(pop, stream.push_buffer, camera.start_acquisition, camera.stop_acquisition, tally,
                           args.duration)
    infos = {}
    for index in range(stream.get_n_infos()):
        try:
            infos[stream.get_info_name(index)] = stream.get_info_uint64(index)
        except Exception:  # an info that is no integer
            pass
    resent = read_again(lambda: camera.get_integer("FastCamResentPackets"))
    extra = {key[2:]: infos[key] for key in ("n_resend_requests", "n_missing_packets", "n_underruns") if key in infos}
    return tally, cpu, seconds, resent, extra


def run_tarn(args):
    import tarn_base_313 as tarn
    import tarn_receive_313 as rx

    system = tarn.TnSystem()
    system.SetDetectionTimeout(1000)
    for _ in range(10):  # a lossy or congested link may lose an answer to the search
        result, info = system.FindDevice(args.address)
        if result.IsOK():
            break
    if not result.IsOK():
        raise SystemExit(f"rx_impaired: no camera at {args.address}: {result.GetCodeString()}")
    for _ in range(5):  # the control channel shares a congested link with the other cameras' streams
        result, device = rx.TnDevice.CreateAndConnect(info)
        if result.IsOK():
            break
    if not result.IsOK():
        raise SystemExit(f"rx_impaired: no connection: {result.GetCodeString()}")
    features = device.GetParameters()
    features.SetEnumValue("PixelFormat", "Mono8")
    features.SetIntegerValue("Width", args.width)
    features.SetIntegerValue("Height", args.height)
    features.SetIntegerValue("GevSCPSPacketSize", args.packet_size)
    features.SetFloatValue("AcquisitionFrameRate", args.rate)
    payload = features.GetIntegerValue("PayloadSize")[1]
    tally = Tally(payload, args.width, args.check == "sample")
    stream = rx.TnStreamGEV()
    result = stream.Open(info, 0)
    if not result.IsOK():
        raise SystemExit(f"rx_impaired: opening the stream failed: {result.GetCodeString()}")
    for setting in args.set:
        name, value = setting.split("=", 1)
        parameters = stream.GetParameters()
        if not value.lstrip("-").isdigit():
            if not parameters.SetEnumValue(name, value)[0].IsOK():
                raise SystemExit(f"rx_impaired: cannot set {name}")
        elif not (parameters.SetIntegerValue(name, int(value)).IsOK() or
                  parameters.SetBooleanValue(name, bool(int(value))).IsOK()):
            raise SystemExit(f"rx_impaired: cannot set {name}")
    device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
    buffers = tarn_buffers(tarn, stream, payload, args.buffers)
    reasons = {}

    def pop():
        result, buffer, operation = stream.RetrieveBuffer(200)
        if buffer is None:
            return None
        complete = operation.IsOK()
        if not complete:
            code = operation.GetCodeString()
            reasons[code] = reasons.get(code, 0) + 1
        address = buffer.GetID()
        return buffer.GetBlockID(), complete, address, buffer

    cpu, seconds = receive(pop, stream.QueueBuffer, features.Get("AcquisitionStart").Execute,
                           features.Get("AcquisitionStop").Execute, tally, args.duration)
    resent = read_again(lambda: features.GetIntegerValue("FastCamResentPackets")[1])
    statistics = stream.GetParameters()
    extra = {name: statistics.GetIntegerValue(name)[1] for name in
             ("ResendPacketsRequested", "ResendRequestsSent", "PacketsLost", "PacketsRecovered", "BlocksDropped",
              "BlocksMissed", "PacketsRedundant", "PacketsIgnored", "PacketsInPlace", "PacketsCopied",
              "PacketsMalformed")}
    extra["ring"] = int(stream.GetDataReceiverType() == rx.TnDataReceiverTypeTarnDriver)
    extra["failures"] = ",".join(f"{code}:{count}" for code, count in sorted(reasons.items())) or "-"
    stream.AbortQueuedBuffers()
    stream.Close()
    rx.TnDevice.Free(device)
    del buffers  # kept until the stream is closed
    return tally, cpu, seconds, resent, extra


def receiver_arguments(description, rate):
    """The arguments of a receiver of fastcam's stream, both kinds: the
    camera's image, rate and packets, the run's length, the buffers and
    the per-frame check."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--aravis", action="store_true", help="receive with aravis's binding")
    parser.add_argument("--name", default=None, help="the receiver's name in the output")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=1024)
    parser.add_argument("--packet-size", type=int, default=1500)
    parser.add_argument("--rate", type=float, default=rate)
    parser.add_argument("--duration", type=float, default=12.0)
    parser.add_argument("--buffers", type=int, default=16)
    parser.add_argument("--check", choices=("full", "sample"), default="full",
                        help="per frame: every byte compared (full) or 64 of them (sample), after the block id")
    return parser


def main():
    parser = receiver_arguments(__doc__.split("\n")[0], 60.0)
    parser.add_argument("--address", default="10.77.0.1")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="an integer, boolean (0 or 1) or enumeration parameter of our stream, before it starts "
                             "(repeatable)")
    args = parser.parse_args()
    tally, cpu, seconds, resent, extra = (run_aravis if args.aravis else run_tarn)(args)
    name = args.name or ("aravis" if args.aravis else "tarn")
    print(f"RESULT receiver={name} good={tally.good} failed={tally.failed} unseen={tally.unseen()} bad={tally.bad} "
          f"resent={resent} cpu_s={cpu:.3f} switches={tally.switches} seconds={seconds:.3f} "
          + " ".join(f"{key}={value}" for key, value in extra.items()), flush=True)
    return 0 if tally.bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
