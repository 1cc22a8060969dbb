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
