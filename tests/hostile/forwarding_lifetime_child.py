"""A Python sink dropped on one thread while the SDK calls it from others, as
fast as it can, for the given seconds: prints the rounds and the calls that
reached a sink being destroyed. KIND: a pipeline's event sinks, whose calls
SetBufferCount makes on two threads (the default), or log sinks, which the
lines dispatched on threads of the SDK reach.

    forwarding_lifetime_child.py SECONDS [pipeline|log]"""

import collections
import sys
import threading
import time

import tarn_receive_313 as rx

kind = sys.argv[2] if len(sys.argv) > 2 else "pipeline"
kept = collections.deque(maxlen=64)
late = []


def called(sink):
    if not sink.__dict__.get("alive"):
        late.append(1)
    kept.append(sink)


if kind == "pipeline":
    pipeline = rx.TnPipeline(rx.TnStreamGEV())
    pipeline.SetBufferSize(16)

    class Sink(rx.TnPipelineEventSink):
        def __init__(self):
            super().__init__()
            self.alive = True

        def OnBufferCreated(self, pipeline, buffer):
            called(self)

        OnBufferDeleted = OnBufferCreated

    register = pipeline.RegisterEventSink

    def work():  # each change of the count reaches the sinks once per buffer
        count = 1
        while not stop.is_set():
            count = 33 - count
            pipeline.SetBufferCount(count)
else:
    import tn_testhooks as hooks

    class Sink(rx.TnLogSink):
        def __init__(self):
            super().__init__()
            self.alive = True

        def Log(self, level, source, line, function, logger, message):
            called(self)

    register = hooks.AddLogSink

    def work():  # each line reaches the sinks on a thread of the SDK
        while not stop.is_set():
            hooks.DispatchLogFromThread(rx.TnLogLevelInfo, "line")


stop = threading.Event()
workers = [threading.Thread(target=work) for _ in range(2)]
for worker in workers:
    worker.start()
sinks = []
rounds = 0
deadline = time.monotonic() + float(sys.argv[1])
while time.monotonic() < deadline:
    sinks.append(Sink())
    register(sinks[-1])
    sinks.pop()  # the last reference but those the calls in progress keep
    rounds += 1
stop.set()
for worker in workers:
    worker.join()
kept.clear()
print(rounds, len(late), flush=True)
