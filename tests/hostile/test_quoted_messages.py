"""Every kind of TypeError, OverflowError and forwarding failure that a
module raises or prints, compared with the text the conventions quote for
it: the text alone, what was given and what is taken being the exception's
note. One group of calls for each module."""

import gc

import numpy as np
import pytest

import tn_testhooks as hooks

STRING_FORMS = ("Wrong number or type of arguments for overloaded function 'new_TnString'.\n"
                "  Possible C/C++ prototypes are:\n    TnString::TnString()\n    TnString::TnString(TnString const &)\n"
                "    TnString::TnString(char const *)\n    TnString::TnString(char const *,unsigned int)\n"
                "    TnString::TnString(wchar_t const *)\n")
TAKES_BYTES = "takes bytes, bytearray, memoryview or a uint8 array, not "
FORWARDING = "SWIG director method error. "
MISMATCH = "SWIG director type mismatch "


def gone(cls, *arguments):
    """A pointer object whose forwarding object's Python object was
    collected."""
    instance = cls(*arguments)
    pointer = instance.this
    pointer.disown()
    del instance
    gc.collect()
    return pointer


def common(proxy, functions, separator):
    """What every module raises: counts, ranges, `self`, references,
    strings, destruction, byte arguments, and its log sink's forwarding;
    (call, error, text, notes) each, and the lines printed meanwhile."""
    logger, array, destroyed = proxy.TnLogger("quoted"), proxy.TnGenParameterArray(), proxy.TnString("gone")
    functions.delete_TnString(destroyed)
    priority = "in method 'TnLogger_SetLogPriority', argument 2 of type 'int32_t'"

    class Raising(proxy.TnLogSink):
        def Log(self, *arguments):
            raise ValueError("x")

    class Upcalling(proxy.TnLogSink):
        def Log(self, *arguments):
            return super().Log(*arguments)

    raising = Raising()
    log = lambda sink: functions.TnLogSink_Log(sink, 1, "a", 2, "b", "c", "d")  # noqa: E731
    raised = "In method 'Log': ValueError" + separator + "x"
    missing = functions.new_TnLogSink(object())
    try:
        thrown = [hooks.SinkThrowsFromThread(missing, 1, "m"), hooks.SinkThrowsFromThread(raising, 1, "m")]
    finally:
        functions.delete_TnLogSink(missing)
    assert thrown == [FORWARDING + "Method in class TnLogSink doesn't exist, undefined Log", FORWARDING + raised]
    return [
        (lambda: functions.TnLogger_SetLogPriority(logger, 1, 2), TypeError,
         "TnLogger_SetLogPriority expected 2 arguments, got 3", []),
        (lambda: functions.TnString_swiginit(proxy.TnString()), TypeError, "swiginit expected 2 arguments, got 1", []),
        (lambda: functions.new_TnString(1, 2, 3), TypeError,
         "new_TnString expected at most 2 arguments, got 3\nAdditional information:\n" + STRING_FORMS, []),
        (lambda: functions.new_TnString("abc", -1), TypeError, STRING_FORMS, []),
        (lambda: functions.TnLogger_SetLogPriority(logger, 1.0), TypeError, priority, []),
        (lambda: functions.TnLogger_SetLogPriority(logger, 2**31), OverflowError, priority, []),
        (lambda: functions.TnGenParameterArray_SetBooleanValue(array, "Flag", 1), TypeError,
         "in method 'TnGenParameterArray_SetBooleanValue', argument 3 of type 'bool'", []),
        (lambda: functions.TnString_GetAscii(None), TypeError,
         "in method 'TnString_GetAscii', argument 1 of type 'TnString const *'", []),
        (lambda: functions.TnResult___ior__(proxy.TnResult(), None), TypeError,
         "invalid null reference in method 'TnResult___ior__', argument 2 of type 'TnResult const &'", []),
        (lambda: functions.TnString___iadd__(proxy.TnString("x"), 5), TypeError,
         "Argument 2: failed to create TnString from Python string", ["takes str or TnString, not int"]),
        # A destroyed string is refused as None is.
        (lambda: functions.TnString___iadd__(proxy.TnString("x"), destroyed), TypeError,
         "invalid null reference in method 'TnString___iadd__', argument 2 of type 'TnString const &'", []),
        (lambda: functions.delete_TnGenParameterList(array), TypeError,
         "in method 'delete_TnGenParameterList', argument 1 of type 'TnGenParameterList *'",
         ["a 'TnGenParameterArray *' is destroyed only by the delete function of its own class (this class's "
          "destructor is not virtual)"]),
        (lambda: functions.TnGenParameterArray_AttachDataChunks(array, "x"), TypeError,
         "in method 'TnGenParameterArray_AttachDataChunks', argument 2 of type 'uint8_t *'", [TAKES_BYTES + "str"]),
        (lambda: log(raising.this), RuntimeError, FORWARDING + raised, []),
        (lambda: log(gone(Raising)), RuntimeError, "'self' uninitialized, maybe you forgot to call TnLogSink.__init__.",
         []),
        (lambda: log(Upcalling()), RuntimeError, "SWIG director pure virtual method called TnLogSink::Log", []),
    ], [raised]


def base_calls():
    import _tarn_base_313 as functions
    import tarn_base_313 as proxy

    calls, printed = common(proxy, functions, "")
    return calls + [
        (lambda: functions.TnBuffer_Attach(proxy.TnBuffer(), [1, 2]), TypeError,
         "in method 'TnBuffer_Attach', argument 2 of type 'void *'",
         ["the SDK uses the memory in place, so it must be a writeable C-contiguous uint8 numpy array"]),
        (lambda: functions.TnBuffer_Attach(proxy.TnBuffer(), np.zeros((2, 2), np.uint8)), TypeError,
         "Array must have 1 dimensions.  Given array has 2 dimensions", []),
        (lambda: functions.TnImage_Attach(proxy.TnBuffer().GetImage(), np.zeros(4, np.uint8), proxy.TnPixelMono8),
         TypeError, "in method 'TnImage_Attach', argument 1 of type array", []),
    ], printed


def receive_calls():
    import _tarn_receive_313 as functions
    import tarn_receive_313 as proxy

    calls, printed = common(proxy, functions, "")
    device, sink = proxy.TnDeviceGEV(), proxy.TnDeviceEventSink()
    link = "Error: TnDeviceEventSink_OnCmdLinkRead requires "
    forms = ("Wrong number or type of arguments for overloaded function 'TnDevice_CreateAndConnect'.\n"
             "  Possible C/C++ prototypes are:\n    TnDevice::CreateAndConnect(TnDeviceInfo const *,TnResult *)\n"
             "    TnDevice::CreateAndConnect(TnString const &,TnResult *)\n")

    class Raising(proxy.TnDeviceEventSink):
        def OnLinkDisconnected(self, device):
            raise ValueError("x")

    raising = Raising()
    return calls + [
        (lambda: functions.TnDevice_CreateAndConnect(None, None), TypeError,
         "TnDevice_CreateAndConnect expected at most 1 arguments, got 2\nAdditional information:\n" + forms, []),
        (lambda: functions.TnDevice_CreateAndConnect(5), TypeError, forms, []),
        (lambda: functions.TnDeviceGEV_ReadRegister(device, 2**63), OverflowError,
         "in method 'TnDeviceGEV_ReadRegister', argument 2 of type 'int64_t'", []),
        (lambda: functions.TnResult_SetDescription(proxy.TnResult(), "x"), TypeError,
         "in method 'TnResult_SetDescription', argument 2 of type 'TnString const &'", []),
        (lambda: functions.TnDevice_Connect(device, 5), TypeError,
         "Argument 2: failed to create TnString from Python string", ["takes str or TnString, not int"]),
        (lambda: functions.TnDevice_WriteMemory(device, 0xE8, "tarn"), TypeError,
         "in method 'TnDevice_WriteMemory', argument 3 of type 'uint8_t const *'", [TAKES_BYTES + "str"]),
        (lambda: functions.TnDevice_WriteMemory(device, 0xE8, np.zeros((2, 2), np.uint8)), TypeError,
         "Array must have 1 dimensions.  Given array has 2 dimensions", []),
        (lambda: functions.TnDevice_ReadMemory(device, 0, 1.5), TypeError, "Int dimension expected.  'float' given.",
         []),
        (lambda: functions.TnDevice_ReadMemory(device, 0, -1), OverflowError,
         "in method 'TnDevice_ReadMemory', argument 3 of type 'int64_t'", ["a length from 0 to 2147483647 is expected"]),
        (lambda: functions.TnDeviceEventSink_OnCmdLinkRead(sink, [1]), TypeError, link + "tuple argument", []),
        (lambda: functions.TnDeviceEventSink_OnCmdLinkRead(sink, (1,)), TypeError,
         link + "a tuple with two elements as an argument", []),
        (lambda: functions.TnDeviceEventSink_OnCmdLinkRead(sink, (b"", "0")), TypeError,
         link + "an integer as the second tuple element", []),
        (lambda: functions.TnDeviceEventSink_OnCmdLinkRead(sink, (object(), 0)), TypeError,
         link + "a numpy array as the first tuple element", []),
        (lambda: functions.TnDeviceEventSink_OnLinkDisconnected(raising.this, device), RuntimeError,
         FORWARDING + "In method 'OnLinkDisconnected': ValueErrorx", []),
        (lambda: functions.TnDeviceEventSink_OnLinkDisconnected(gone(Raising), device), RuntimeError,
         "'self' uninitialized, maybe you forgot to call TnDeviceEventSink.__init__.", []),
        (lambda: functions.IUpdaterObserver_UpdateProgressLabel(type("Bare", (proxy.IUpdaterObserver,), {})(), "x"),
         RuntimeError, "SWIG director pure virtual method called IUpdaterObserver::UpdateProgressLabel", []),
    ], printed + ["In method 'OnLinkDisconnected': ValueErrorx"]


def edge_calls():
    import _tarn_edge_313 as functions
    import tarn_edge_313 as proxy

    calls, printed = common(proxy, functions, ": ")
    stabilizer, transmitter, device = proxy.TnFPSStabilizer(), proxy.TnTransmitterGEV(), proxy.TnSoftDeviceGEV()
    target = "in method 'TnFPSStabilizer_IsTimeToDisplay', argument 2 of type 'uint32_t'"
    throughput = "in method 'TnTransmitterGEV_SetMaxPayloadThroughput', argument 2 of type 'float'"

    class Answering(proxy.ITnSWStreamingChannelSource):
        def GetWidth(self):
            return -1

        def GetHeight(self):
            return 1.5

        def GetChunkModeActive(self):
            return 1

        def SetWidth(self, width):
            return 2**31

        def GetWidthInfo(self):
            return [1, 2, 3]

        def GetSupportedPixelType(self, index):
            return proxy.TnResult()

        def GetSupportedChunk(self, index):
            return 0, 0x4001

    source = Answering()
    forwarded = [("GetWidth", (), OverflowError, "in output value of type 'uint32_t'"),
                 ("GetHeight", (), TypeError, "in output value of type 'uint32_t'"),
                 ("GetChunkModeActive", (), TypeError, "in output value of type 'bool'"),
                 ("SetWidth", (8,), TypeError, "in method SetWidth with output value of type 'TnResult'"),
                 ("GetSupportedPixelType", (0,), TypeError,
                  "Python method ITnSWStreamingChannelSource.GetSupportedPixelTypefailed to return a tuple.")]
    return calls + [
        (lambda: functions.TnFPSStabilizer_IsTimeToDisplay(stabilizer), TypeError,
         "TnFPSStabilizer_IsTimeToDisplay expected 2 arguments, got 1", []),
        (lambda: functions.TnFPSStabilizer_IsTimeToDisplay(stabilizer, 30.0), TypeError, target, []),
        (lambda: functions.TnFPSStabilizer_IsTimeToDisplay(stabilizer, -1), OverflowError, target, []),
        (lambda: functions.TnTransmitterGEV_SetMaxPayloadThroughput(transmitter, "x"), TypeError, throughput, []),
        (lambda: functions.TnTransmitterGEV_SetMaxPayloadThroughput(transmitter, 1e39), OverflowError, throughput,
         []),
        (lambda: functions.TnTransmitterGEV_QueuePacketResend(transmitter, 2**64, 0, 0), OverflowError,
         "in method 'TnTransmitterGEV_QueuePacketResend', argument 2 of type 'uint64_t'", []),
        (lambda: functions.ITnSoftDeviceGEV_SetGenDCEnabled(device, 1), TypeError,
         "in method 'ITnSoftDeviceGEV_SetGenDCEnabled', argument 2 of type 'bool'", []),
        (lambda: functions.TnSoftDeviceGEV_Start(device, 5), TypeError,
         "Argument 2: failed to create TnString from Python string", ["takes str or TnString, not int"]),
        (lambda: functions.ITnStreamingChannelSource_GetSupportedPixelType(source, "0"), TypeError,
         "method 'ITnStreamingChannelSource_GetSupportedPixelType' expected argument 1 of type int", []),
    ] + [(lambda name=name, arguments=arguments: getattr(functions, "ITnStreamingChannelSource_" + name)(
        source.this, *arguments), error, MISMATCH + detail, []) for name, arguments, error, detail in forwarded] + [
        (lambda: functions.ITnStreamingChannelSource_GetWidthInfo(source.this), RuntimeError,
         "GetWidthInfo failed to return a 3-tuple", []),
        (lambda: functions.ITnStreamingChannelSource_GetSupportedChunk(source.this, 0), RuntimeError,
         "GetSupportedChunk failed to return a 3-tuple", []),
        (lambda: functions.ITnStreamingChannelSource_GetWidth(gone(Answering)), RuntimeError,
         "'self' uninitialized, maybe you forgot to call ITnSWStreamingChannelSource.__init__.", []),
        (lambda: functions.ITnStreamingChannelSource_GetWidth(type("Bare", (proxy.ITnSWStreamingChannelSource,), {})()),
         RuntimeError, "SWIG director pure virtual method called ITnStreamingChannelSource::GetWidth", []),
    ], printed + [f"In method '{name}': {error.__name__}: {MISMATCH}{detail}" for name, _, error, detail in forwarded] + [
        "In method 'GetWidthInfo': RuntimeError: GetWidthInfo failed to return a 3-tuple",
        "In method 'GetSupportedChunk': RuntimeError: GetSupportedChunk failed to return a 3-tuple"]


@pytest.mark.parametrize("calls", [base_calls, receive_calls, edge_calls], ids=["base", "receive", "edge"])
def test_every_kind_of_refusal_reads_as_quoted(calls, capfd):
    cases, printed = calls()
    capfd.readouterr()
    answers = []
    for call, error, text, notes in cases:
        with pytest.raises(Exception) as raised:
            call()
        answers.append((raised.type, str(raised.value), getattr(raised.value, "__notes__", [])))
    assert answers == [(error, text, notes) for call, error, text, notes in cases]
    assert capfd.readouterr().out.splitlines() == printed
