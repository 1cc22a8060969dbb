"""Child programs of test_device_peers.py. The isolated fixture runs each in a
network namespace of its own: device_peers_child.py NAME [grab | no-grab]
(grab: aravis's GObject receiver takes frames too)."""

import pathlib
import subprocess

import child
from child import out

import tarn_base_313 as tarn

import devices
import tarn_edge_313 as edge

# aravis's GObject receiver, run by the system's Python.
GRAB = pathlib.Path(__file__).resolve().parent.parent / "aravis_grab.py"


def tool(*args):
    done = child.arv_tool(*args)
    return done.stdout + done.stderr


if child.NAME == "aravis_finds_reads_writes_and_streams":
    source = devices.PatternSource(64, 48)
    sink = devices.DeviceSink(features=True)
    device = devices.started(source, sink)
    out["created"] = [[name, (result[0] if isinstance(result, tuple) else result).GetCode()]
                      for name, result in sink.results]
    result, xml = device.GetGenICamXMLFile()
    register = device.GetRegisterMap().GetRegisterByAddress(devices.CUSTOM)
    out["python write"] = register.Write(7).GetCode()
    out["list"] = tool()
    out["xml"] = [result.GetCode(), tool("-a", "127.0.0.1", "genicam").strip() == xml.strip(), xml.count('<Enumeration Name="TarnEnum"')]
    out["features"] = tool("-a", "127.0.0.1", "features")
    out["read"] = tool("-a", "127.0.0.1", "control", "TarnInt", "TarnDouble", "TarnMilli", "TarnEnum", "TarnBool")
    out["write"] = tool("-a", "127.0.0.1", "control", "TarnInt=42", "TarnText=hello", "TarnEnum=High", "Width=32")
    out["refused"] = tool("-a", "127.0.0.1", "control", "TarnInt=420")
    out["after"] = [register.ReadInt()[1], sink.limit.writes, source.widths,
                    device.GetRegisterMap().GetRegisterByAddress(devices.CUSTOM + 8).ReadString()[1]]
    test = subprocess.run(["arv-camera-test-0.8", "-n", "127.0.0.1", "--duration=1"], capture_output=True, text=True,
                          timeout=60)
    out["camera test"] = test.stdout
    if child.ARGUMENTS == ["grab"]:
        frames = subprocess.run(["/usr/bin/python3", "-I", str(GRAB), "127.0.0.1", "20"],
                                capture_output=True, text=True, timeout=60)
        out["grabbed"] = frames.stdout.split("\n") + [frames.stderr[-2000:]]
        out["sent"] = {str(block): crc for block, crc in source.sent.items()}
    out["events"] = sink.events
    out["stop"] = device.Stop().GetCode()


if child.NAME == "the_receive_module_as_client":
    import tarn_receive_313 as rx
    source = devices.PatternSource(64, 48)
    sink = devices.DeviceSink(features=True)
    device = devices.started(source, sink)
    device.GetInfo().SetSerialNumber("TARN0001")
    system = tarn.TnSystem()
    system.SetDetectionTimeout(500)
    found, info = system.FindDevice("TARN0001")
    out["found"] = [found.GetCodeString(), info.GetModelName(), info.GetSerialNumber()]
    client = rx.TnDeviceGEV()
    out["connect"] = client.Connect(info).GetCodeString()
    features = client.GetParameters()
    register = device.GetRegisterMap().GetRegisterByAddress(devices.CUSTOM)
    register.Write(9)
    out["read"] = [features.GetIntegerValue(name)[1] for name in ("Width", "Height", "PayloadSize", "TarnInt", "TarnDouble")]
    out["write"] = [features.SetIntegerValue("TarnInt", 55).GetCodeString(), features.SetIntegerValue("TarnInt", 555).GetCode(),
                    register.ReadInt()[1]]
    out["strings"] = [features.SetStringValue("TarnText", "from rx")[0].GetCodeString(), features.GetEnumValueString("TarnEnum")[1]]
    features.InvalidateCache()
    out["enum"] = [features.SetEnumValue("TarnEnum", "High")[0].GetCodeString(), features.GetIntegerValue("TarnMilli")[1]]
    out["seen"] = [sink.limit.writes, device.GetRegisterMap().GetRegisterByAddress(devices.CUSTOM + 8).ReadString()[1]]
    out["disconnect"] = client.Disconnect().GetCodeString()
    sink.wait_for("disconnect")
    out["events"] = [event for event in sink.events if event[0] in ("connect", "disconnect")]
    statistics = device.GetStatistics()
    out["statistics"] = [statistics.GetSessionsOpened(), statistics.GetSessionsClosed(), statistics.GetReadRegsReceived() > 0]
    device.Stop()


if child.NAME == "pixel_formats_offered":

    class Offering(devices.TriggeredSource):
        """A source of its own that offers Mono8 and RGB8 and takes either."""

        OFFERED, pixel = [edge.TnPixelMono8, edge.TnPixelRGB8], edge.TnPixelMono8

        def GetPixelType(self):
            return self.pixel

        def GetSupportedPixelType(self, index):
            return (edge.TN_OK, self.OFFERED[index]) if index < len(self.OFFERED) else (edge.TN_INVALID_PARAMETER, 0)

        def SetPixelType(self, pixel):
            self.pixel = pixel
            return edge.TN_OK

    # What a client sees of each source's PixelFormat, and the outcomes of its
    # writes: RGB8 by name (the receive module, aravis's tool) and as a bare
    # register write, a frame of the default source, then Mono8 again.
    for name, source in (("default", devices.PatternSource(64, 48)), ("offering", Offering())):
        device = devices.started(source)
        registers = device.GetRegisterMap()
        address, = [registers.GetRegisterByIndex(i).GetAddress() for i in range(registers.GetRegisterCount())
                    if registers.GetRegisterByIndex(i).GetName().startswith("PixelFormat")]
        tool_write = tool("control", "PixelFormat=RGB8")
        system, info, client, features, stream, kept = devices.connect(4)
        pixel = features.GetEnum("PixelFormat")
        seen = {"entries": [pixel.GetEntryByIndex(i)[1].GetName()[1] for i in range(pixel.GetEntriesCount()[1])],
                "tool": "write error" not in tool_write,
                "by name": features.SetEnumValue("PixelFormat", "RGB8")[0].IsOK(),
                "register": client.WriteRegister(address, edge.TnPixelRGB8).IsOK(),
                "now": client.ReadRegister(address)[1]}
        if name == "default":
            # The source's frames still fill its buffers and arrive.
            client.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
            features.Get("AcquisitionStart").Execute()
            result, received, operation = stream.RetrieveBuffer(2000)
            seen["frame"] = ([operation.GetCodeString(), received.GetImage().GetDataPointer().shape]
                             if received is not None else result.GetCodeString())
            features.Get("AcquisitionStop").Execute()
        stream.Close()
        seen["back"] = features.SetEnumValue("PixelFormat", "Mono8")[0].IsOK()
        out[name] = seen
        client.Disconnect()
        device.Stop()


if child.NAME == "a_stream_keeps_the_buffers_queued_to_it":
    import gc
    import threading
    import weakref

    import numpy as np
    import _tarn_base_313 as base
    import tarn_receive_313  # noqa: F401  (the receive side of devices.connect)

    device = devices.started(devices.PatternSource(64, 48, rate=50))
    system, info, client, features, stream, kept = devices.connect(0)
    size = features.GetIntegerValue("PayloadSize")[1]
    assert client.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK()
    start, stop = features.Get("AcquisitionStart").Execute, features.Get("AcquisitionStop").Execute
    # Buffers pushed in a loop, and a second of acquisition stopped.
    start()
    out["around a pause"] = child.frames_around_a_pause(stream, size, stop, start)
    stop()
    stream.AbortQueuedBuffers()
    while stream.RetrieveBuffer(0)[1] is not None:
        pass

    # Buffers over arrays that nothing else names: kept while queued; the one
    # destroyed explicitly leaves the stream first.
    arrays = [np.zeros(size, np.uint8) for _ in range(4)]
    watched = [weakref.ref(array) for array in arrays]
    for array in arrays:
        buffer = tarn.TnBuffer()
        buffer.Attach(array)
        stream.QueueBuffer(buffer)
    base.delete_TnBuffer(buffer)
    del arrays, array, buffer
    gc.collect()
    out["kept"] = [stream.GetQueuedBufferCount(), [reference() is not None for reference in watched]]

    # A frame retrieved on another thread than the one that queued it; a view
    # of it shows its memory as it is queued again.
    retrieved = []
    thread = threading.Thread(target=lambda: retrieved.append(stream.RetrieveBuffer(10000)))
    thread.start()
    start()
    thread.join()
    stop()
    result, buffer, operation = retrieved.pop()
    view = buffer.GetImage().GetDataPointer()
    out["retrieved"] = [operation.GetCodeString(), np.array_equal(view, devices.pattern(64, 48, buffer.GetBlockID()))]
    stream.QueueBuffer(buffer)
    del buffer
    gc.collect()
    out["queued again"] = [stream.GetQueuedBufferCount(), list(view.shape)]

    # The stream goes with them: it lets go of them; the view keeps the
    # memory it shows.
    del stream
    gc.collect()
    out["after the stream"] = [reference() is not None for reference in watched]
    del view
    out["after the view"] = [reference() is not None for reference in watched]
    client.Disconnect()
    device.Stop()
