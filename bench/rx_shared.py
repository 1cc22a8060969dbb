"""The receiver of bench_shared_link.py: one program that receives several
fastcam cameras at once, as a user's program would, and prints a line for
each camera and one for them all:

    CAMERA receiver=NAME camera=ADDRESS state=streaming good=N failed=N unseen=N bad=N resent=N setup_s=S ...
    RESULT receiver=NAME cameras=N streaming=N good=N failed=N unseen=N bad=N cpu_s=S ...

It sets the cameras up one after the other, each once, as a program does
that does not expect its link to lose what the camera answers: our side
finds the camera (TnSystem.FindDevice), connects (TnDevice.CreateAndConnect),
sets the image and the rate, opens the stream and starts; aravis's side
makes an Aravis.Camera and does the same. With `--start each` (the default)
a camera starts as soon as it is set up, so that the later ones are set up
while the earlier ones stream; with `--start together` they start after
all are set up. A step that fails is reported (state=STEP:CODE) and the
camera takes no further part; the others go on.

Then one thread a camera takes its frames back and gives each buffer back
at once, checking every frame as rx_impaired.py does (the block id, then
every byte, or 64 with `--check sample`); frames are counted over the same
window for every camera, from when the last camera started for
`--duration` seconds (and a second more for the failed blocks still
held), from the first block each camera hands back in that window up to
its newest id at the end."""

import sys
import threading
import time

from rx_impaired import Tally, aravis_buffers, cpu_seconds, read_again, receiver_arguments, switches, tarn_buffers


class Camera:
    """One camera's part: its set-up, its stream and its tally."""

    def __init__(self, address):
        self.address = address
        self.state = "setting-up"
        self.tally = None
        self.setup_s = 0.0
        self.pop = self.give_back = self.stop = None
        self.extra = {}
        self.resent = -1


def failed_step(camera, step, code):
    camera.state = f"{step}:{code}"
    return False


def setup_tarn(camera, args, tarn, rx, system):
    result, info = system.FindDevice(camera.address)
    if not result.IsOK():
        return failed_step(camera, "find", result.GetCodeString())
    result, device = rx.TnDevice.CreateAndConnect(info)
    if not result.IsOK():
        return failed_step(camera, "connect", result.GetCodeString())
    camera.device = device
    features = device.GetParameters()
    for step, done in (("PixelFormat", lambda: features.SetEnumValue("PixelFormat", "Mono8")),
                       ("Width", lambda: features.SetIntegerValue("Width", args.width)),
                       ("Height", lambda: features.SetIntegerValue("Height", args.height)),
                       ("GevSCPSPacketSize", lambda: features.SetIntegerValue("GevSCPSPacketSize", args.packet_size)),
                       ("AcquisitionFrameRate", lambda: features.SetFloatValue("AcquisitionFrameRate", args.rate))):
        result = done()
        result = result[0] if isinstance(result, (list, tuple)) else result
        if not result.IsOK():
            return failed_step(camera, step, result.GetCodeString())
    result, payload = features.GetIntegerValue("PayloadSize")
    if not result.IsOK():
        return failed_step(camera, "PayloadSize", result.GetCodeString())
    camera.tally = Tally(payload, args.width, args.check == "sample")
    stream = rx.TnStreamGEV()
    result = stream.Open(info, 0)
    if not result.IsOK():
        return failed_step(camera, "stream", result.GetCodeString())
    camera.stream = stream
    result = device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
    if not result.IsOK():
        return failed_step(camera, "destination", result.GetCodeString())
    camera.buffers = tarn_buffers(tarn, stream, payload, args.buffers)

    def pop():
        _, buffer, operation = stream.RetrieveBuffer(200)
        if buffer is None:
            return None
        return buffer.GetBlockID(), operation.IsOK(), buffer.GetID(), buffer

    def stop():
        features.Get("AcquisitionStop").Execute()
        camera.resent = read_again(lambda: features.GetIntegerValue("FastCamResentPackets")[1])
        statistics = stream.GetParameters()
        camera.extra = {name: statistics.GetIntegerValue(name)[1] for name in
                        ("ResendPacketsRequested", "PacketsLost", "BlocksDropped", "BlocksMissed")}
        camera.extra["ring"] = int(stream.GetDataReceiverType() == rx.TnDataReceiverTypeTarnDriver)
        stream.AbortQueuedBuffers()
        stream.Close()

    camera.pop, camera.give_back, camera.stop = pop, stream.QueueBuffer, stop
    camera.start = lambda: features.Get("AcquisitionStart").Execute()
    return True


def link_counts_tarn(camera):
    """The controller's own counts of commands sent again and given up."""
    device = getattr(camera, "device", None)
    if device is None:
        return {}
    link = device.GetCommunicationParameters()
    return {"commands": link.GetIntegerValue("CommandsSent")[1], "retries": link.GetIntegerValue("CommandRetries")[1],
            "timeouts": link.GetIntegerValue("CommandTimeouts")[1]}


def setup_aravis(camera, args, Aravis):
    step = "connect"
    try:
        device = Aravis.Camera.new(camera.address)
        camera.device = device
        step = "PixelFormat"
        device.set_pixel_format_from_string("Mono8")
        step = "region"
        device.set_region(0, 0, args.width, args.height)
        step = "GevSCPSPacketSize"
        device.gv_set_packet_size(args.packet_size)
        step = "AcquisitionFrameRate"
        device.set_float("AcquisitionFrameRate", args.rate)
        step = "AcquisitionMode"
        device.set_acquisition_mode(Aravis.AcquisitionMode.CONTINUOUS)
        step = "PayloadSize"
        payload = device.get_payload()
        step = "stream"
        stream = device.create_stream(None, None)
    except Exception as error:  # GLib.Error
        return failed_step(camera, step, getattr(error, "code", type(error).__name__))
    if stream is None:
        return failed_step(camera, "stream", "none")
    camera.tally = Tally(payload, args.width, args.check == "sample")
    camera.memories, pop = aravis_buffers(Aravis, stream, payload, args.buffers)

    def stop():
        device.stop_acquisition()
        camera.resent = read_again(lambda: device.get_integer("FastCamResentPackets"))
        for index in range(stream.get_n_infos()):
            name = stream.get_info_name(index)
            if name in ("n_resend_requests", "n_missing_packets"):
                camera.extra[name[2:]] = stream.get_info_uint64(index)

    camera.pop, camera.give_back, camera.stop = pop, stream.push_buffer, stop
    camera.start = device.start_acquisition
    return True


def start(camera):
    try:
        result = camera.start()
    except Exception as error:  # aravis's GLib.Error
        return failed_step(camera, "start", getattr(error, "code", type(error).__name__))
    if result is not None and hasattr(result, "IsOK") and not result.IsOK():
        return failed_step(camera, "start", result.GetCodeString())
    camera.state = "streaming"
    return True


class Window:
    """When frames count: armed from the window's start, closed at its end."""

    def __init__(self):
        self.armed = False
        self.done = False


def pump(camera, window):
    while not window.done:
        got = camera.pop()
        if got is None:
            continue
        if window.armed:
            camera.tally.take(*got[:3])
        camera.give_back(got[3])


def main():
    parser = receiver_arguments(__doc__.split("\n")[0], 30.0)
    parser.add_argument("--addresses", default="10.77.0.1,10.77.0.3,10.77.0.4")
    parser.add_argument("--start", choices=("each", "together"), default="each")
    args = parser.parse_args()
    name = args.name or ("aravis" if args.aravis else "tarn")
    cameras = [Camera(address) for address in args.addresses.split(",")]

    if args.aravis:
        import gi
        gi.require_version("Aravis", "0.8")
        from gi.repository import Aravis
        Aravis.update_device_list()

        def setup(camera):
            return setup_aravis(camera, args, Aravis)

        def link_counts(camera):
            return {}
    else:
        import tarn_base_313 as tarn
        import tarn_receive_313 as rx
        system = tarn.TnSystem()

        def setup(camera):
            return setup_tarn(camera, args, tarn, rx, system)

        link_counts = link_counts_tarn

    for camera in cameras:
        began = time.monotonic()
        ready = setup(camera)
        if ready and args.start == "each":
            start(camera)
        camera.setup_s = time.monotonic() - began
    if args.start == "together":
        for camera in cameras:
            if camera.state == "setting-up":
                start(camera)
    streaming = [camera for camera in cameras if camera.state == "streaming"]
    window = Window()
    threads = [threading.Thread(target=pump, args=(camera, window), daemon=True) for camera in streaming]
    for thread in threads:
        thread.start()
    window.armed = True
    begin_cpu, begin_switches, begin = cpu_seconds(), switches(), time.monotonic()
    time.sleep(args.duration)
    cpu, seconds, switched = cpu_seconds() - begin_cpu, time.monotonic() - begin, switches() - begin_switches
    for camera in streaming:
        camera.tally.end()
    time.sleep(1.0)
    window.done = True
    for thread in threads:
        thread.join()
    for camera in streaming:
        camera.stop()
    totals = {"good": 0, "failed": 0, "unseen": 0, "bad": 0}
    for camera in cameras:
        tally = camera.tally if camera.state == "streaming" else None
        counts = {"good": tally.good, "failed": tally.failed, "unseen": tally.unseen(), "bad": tally.bad} \
            if tally else dict.fromkeys(totals, 0)
        for key in totals:
            totals[key] += counts[key]
        extra = dict(camera.extra, **link_counts(camera))
        print(f"CAMERA receiver={name} camera={camera.address} state={camera.state} "
              + " ".join(f"{key}={value}" for key, value in counts.items())
              + f" resent={camera.resent} setup_s={camera.setup_s:.2f} "
              + " ".join(f"{key}={value}" for key, value in extra.items()), flush=True)
    print(f"RESULT receiver={name} cameras={len(cameras)} streaming={len(streaming)} "
          + " ".join(f"{key}={value}" for key, value in totals.items())
          + f" cpu_s={cpu:.3f} switches={switched} seconds={seconds:.3f}", flush=True)
    return 0 if totals["bad"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
