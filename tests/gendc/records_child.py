"""Child programs of test_gendc_records.py: records_child.py NAME."""

import threading

import numpy as np

import child
from child import out

import gendc_packing as packing
import tarn_base_313 as tarn

if child.NAME == "arrays_beside_buffers_that_change":
    # The arrays of one buffer's records, read while another thread resets
    # and reallocates GenDC buffers of its own.
    # Its container is made between theirs, so that some of theirs lie on
    # either side of it in memory.
    packed = packing.pack(packing.sample(4))
    memory = np.frombuffer(bytearray(packed.data), np.uint8)
    mine = tarn.TnBuffer(tarn.TnPayloadTypeGenDC)
    assert mine.Attach(memory).IsOK()
    others = [tarn.TnBuffer(tarn.TnPayloadTypeGenDC) for _ in range(8)]
    for index, other in enumerate(others):
        other.Alloc(len(packed.data))
        other.GetGenDC()
        if index == 3:
            header = mine.GetGenDC().GetHeader()
    done = threading.Event()

    def change():
        while not done.is_set():
            for other in others:
                other.Reset(tarn.TnPayloadTypeGenDC)
                other.Alloc(len(packed.data))
                other.GetGenDC()

    changer = threading.Thread(target=change)
    changer.start()
    try:
        out["offsets"] = sorted({list(header.GetComponentOffsets()) == [c.header_offset for c in packed.components]
                                 for _ in range(3000)})
    finally:
        done.set()
        changer.join()
