/* The stream transmitter, the light virtual device that answers a
 * controller for it, and the frame-rate stabiliser. None of them is
 * overridable; every call releases the interpreter lock. */

%{
#include "TnTransmitterGEV.h"
#include "TnVirtualDeviceGEV.h"
#include "TnFPSStabilizer.h"
%}

/* In print: a transmitter by where it sends while open, a virtual device by
 * its model and serial number, a stabiliser by the rate it shows. */
%pythoncode %{
def _tn_transmitter_text(transmitter):
    if not transmitter.IsOpen():
        return "<%s, closed>" % type(transmitter).__name__
    if not hasattr(transmitter, "GetDestinationPort"):
        return "<%s, open>" % type(transmitter).__name__
    return "<%s to %s port %d, open>" % (type(transmitter).__name__, transmitter.GetDestinationIPAddress(),
                                         transmitter.GetDestinationPort())
%}
TN_READABLE(ITnTransmitterGEV, _tn_transmitter_text)
TN_READABLE(TnVirtualDeviceGEV, lambda device: "<%s %r serial %r>" % (
    type(device).__name__, device.GetModelName(), device.GetSerialNumber()))
TN_READABLE(TnFPSStabilizer, lambda stabilizer: "<%s, %d frames a second shown>" % (
    type(stabilizer).__name__, stabilizer.GetAverage()))

/* Buffers queued to a transmitter: it notes each one's owner and keeps a
 * buffer Python made alive while it sends it or keeps it for resends, so
 * that Python may drop every name of the buffers it queued. It lets go of
 * those it is done with as buffers are queued (once as many were queued as
 * it kept when it last looked, at least 16: queueing costs the same however
 * many it keeps), aborted or closed; Python takes none back (the free
 * buffers stay with their names). A buffer destroyed explicitly leaves it
 * first (the SDK's doing), and a transmitter destroyed lets go of them all. */
%{
#include <algorithm>
#include <unordered_map>

static bool tn_transmitter_uses(const void *aTransmitter, const void *aBuffer)
{
    return static_cast<const TnTransmitterGEV *>(aTransmitter)->UsesBuffer(static_cast<const TnBuffer *>(aBuffer));
}

struct TnTransmitterNotes
{
    size_t mLeft = 0;   // buffers kept when it last let go of some
    size_t mQueued = 0; // buffers queued since
};
static std::unordered_map<const void *, TnTransmitterNotes> tn_transmitter_notes;

static void tn_transmitter_let_go(const TnTransmitterGEV *aTransmitter, bool aQueued)
{
    TnTransmitterNotes &notes = tn_transmitter_notes[aTransmitter];
    if (!aQueued || ++notes.mQueued >= std::max<size_t>(16, notes.mLeft)) {
        notes.mLeft = tn_end_notes(aTransmitter, tn_transmitter_uses);
        notes.mQueued = 0;
    }
}
%}
%exception TnTransmitterGEV::QueueBuffer {
    TN_GUARDED_ACTION
    if (result.IsOK()) {
        tn_note_keeping(arg1, arg2, swig_obj[1]);
        tn_transmitter_let_go(arg1, true);
    }
}
%exception TnTransmitterGEV::AbortQueuedBuffers {
    TN_GUARDED_ACTION
    tn_transmitter_let_go(arg1, false);
}
%exception TnTransmitterGEV::Close {
    TN_GUARDED_ACTION
    tn_transmitter_let_go(arg1, false);
}
%exception TnTransmitterGEV::~TnTransmitterGEV {
    TN_GUARDED_ACTION
    tn_forget_holder(arg1);
    tn_transmitter_notes.erase(arg1);
}

%include "TnTransmitterGEV.h"

/* The virtual device keeps the transmitters added to it by address (it
 * routes resend requests to them): it keeps their owners (tn_lifetime.i)
 * until it is destroyed. */
%exception TnVirtualDeviceGEV::AddTransmitterGEV {
    TN_GUARDED_ACTION
    if (result.IsOK()) {
        tn_hold(arg1, arg2, swig_obj[1]);
    }
}
TN_LENDING_HOLDER(TnVirtualDeviceGEV, arg1)

%include "TnVirtualDeviceGEV.h"
%include "TnFPSStabilizer.h"

/* Destroyed while a call uses them (a wait for a free buffer, on any
 * thread), a transmitter closes and a virtual device stops listening
 * first. */
TN_STOPPED_WHEN_DESTROYED_IN_USE(TnTransmitterGEV, Close())
TN_STOPPED_WHEN_DESTROYED_IN_USE(TnVirtualDeviceGEV, StopListening())
