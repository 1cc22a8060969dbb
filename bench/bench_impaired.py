"""GigE Vision receive over an impaired link (root needed): fastcam (resend on,
1280x1024 Mono8 at 60 frames/s, about 630 Mbit/s) in one network namespace,
the receiver in another, and between them a third that runs the impair
bridge of ../shared/tools/impair, which impairs the camera-to-host direction
as netem would. The three namespaces are made for each run and have no
names; nothing leaves them.

For each condition and packet size, each receiver in turn, on a fresh
camera and bridge with the same seed: ours (bench/rx_impaired.py over the
receive module) and aravis's through its GObject binding (the same script,
the same per-frame checks), run as root, where it receives through its
packet socket, as a plain program of aravis's users run as root does (some
55 good frames in 12 s on the 200 Mbit/s link, as this row). The receiver
"aravis-user" (BENCH_IMPAIRED_RECEIVERS) runs it as an unprivileged user,
through its UDP socket: on that link it completes more (72 to 90 in 12 s),
on every other far fewer (a clean link at 1500: some 60 of 720).

One table at the end: good frames, failed frames, block ids never seen,
good frames with a wrong byte (every byte is compared), packets the camera
sent again, the receiving process's CPU time, and the bridge's own drops
(where those are not 0 the bridge could not keep up and the run says
little about the receiver).

Conditions (the bridge's options, as ../shared/tools/impair/net.sh names
them): clean, loss0.1, loss1, loss5, burst (Gilbert-Elliott, about 0.8% in
bursts), reorder (1% of the packets 5 ms ahead of the others), dup,
corrupt, rate200 (200 Mbit/s, below the stream's rate), jitter.

BENCH_IMPAIRED_SENDER=softdevice measures the transmit road instead: the
software device of bench/softdevice_bench.cpp (the same pattern, 1280x1024 at
60 frames/s, serving resends) in the camera's place, from the build
BENCH_IMPAIRED_SENDER_BUILD (this checkout's by default, or another's, for a
comparison); its `resent` column tells the resend requests it received.

Settings: BENCH_IMPAIRED_CONDITIONS (all), BENCH_IMPAIRED_PACKET_SIZES
("1500 9000"), BENCH_IMPAIRED_DURATION (12 s), BENCH_IMPAIRED_RECEIVERS
("tarn aravis"), BENCH_IMPAIRED_BEFORE (the folder of another build's
Python modules, measured as a third receiver "tarn-before", for instance
the old main's), BENCH_IMPAIRED_SEED (1), BENCH_IMPAIRED_ROUNDS (1: how
often each condition and packet size is measured, every receiver in turn
each time, to tell a difference from the run-to-run spread).
BENCH_IMPAIRED_RECEIVERS may name "aravis-user" too."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
BUILD = HERE.parent / "build"
TOOLS = BUILD / "sdk" / "gev" / "tools"
CONDITIONS = {
    "clean": "", "loss0.1": "-l 0.1", "loss1": "-l 1", "loss5": "-l 5", "burst": "-g 0.1,10,70,0.1",
    "reorder": "-d 5 -o 1", "dup": "-D 1", "corrupt": "-c 0.1", "rate200": "-r 200", "jitter": "-d 20 -j 20",
}
SELECTED = os.environ.get("BENCH_IMPAIRED_CONDITIONS", " ".join(CONDITIONS)).split()
PACKET_SIZES = [int(size) for size in os.environ.get("BENCH_IMPAIRED_PACKET_SIZES", "1500 9000").split()]
DURATION = float(os.environ.get("BENCH_IMPAIRED_DURATION", "12"))
RECEIVERS = os.environ.get("BENCH_IMPAIRED_RECEIVERS", "tarn aravis").split()
BEFORE = os.environ.get("BENCH_IMPAIRED_BEFORE", "")
SEED = os.environ.get("BENCH_IMPAIRED_SEED", "1")
ROUNDS = int(os.environ.get("BENCH_IMPAIRED_ROUNDS", "1"))
TARN_ARGS = os.environ.get("BENCH_IMPAIRED_TARN_ARGS", "").split()
SENDER = os.environ.get("BENCH_IMPAIRED_SENDER", "fastcam")
SENDER_BUILD = pathlib.Path(os.environ.get("BENCH_IMPAIRED_SENDER_BUILD", str(BUILD)))
SOFT_DEVICE = SENDER_BUILD / "sdk" / "transmitter" / "tn_bench_softdevice"
# An unprivileged user, as aravis's users run it: no CAP_NET_RAW, and so no
# packet socket.
AS_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"]
CAMERA, HOST = "10.77.0.1", "10.77.0.2"


class Link:
    """Three network namespaces without names, each held by a sleeping
    process: the camera's (cam0), the bridge's (mcam0, mhost0) and the
    receiver's (host0), joined by two veth pairs."""

    def __init__(self, mtu):
        self.hold("cam", "mid", "host")
        pid = {name: str(holder.pid) for name, holder in self.holders.items()}
        subprocess.run(["ip", "link", "add", "name", "cam0", "netns", pid["cam"], "type", "veth", "peer", "name",
                        "mcam0", "netns", pid["mid"]], check=True)
        subprocess.run(["ip", "link", "add", "name", "host0", "netns", pid["host"], "type", "veth", "peer", "name",
                        "mhost0", "netns", pid["mid"]], check=True)
        for name, interfaces, address in (("cam", ["cam0"], CAMERA), ("host", ["host0"], HOST),
                                          ("mid", ["mcam0", "mhost0"], None)):
            self.configure(name, interfaces, address, mtu)

    def hold(self, *names):
        """A network namespace of its own for each of NAMES, held by a
        sleeping process (`holders`); it is there when this returns."""
        self.holders = {name: subprocess.Popen(["unshare", "-n", "sleep", "infinity"]) for name in names}
        own = os.readlink("/proc/self/ns/net")
        for holder in self.holders.values():
            while os.readlink(f"/proc/{holder.pid}/ns/net") == own:
                time.sleep(0.01)

    def configure(self, name, interfaces, address, mtu):
        """Loopback and INTERFACES of the namespace NAME up, at MTU; the
        first interface takes ADDRESS (/24) if there is one."""
        commands = [["ip", "link", "set", "lo", "up"]]
        for interface in interfaces:
            commands.append(["ip", "link", "set", interface, "mtu", str(mtu), "up"])
        if address:
            commands.append(["ip", "addr", "add", f"{address}/24", "dev", interfaces[0]])
        for command in commands:
            subprocess.run(self.inside(name, command), check=True)

    def inside(self, name, command):
        return ["nsenter", "-t", str(self.holders[name].pid), "-n", *command]

    def mac(self, name, interface):
        shown = subprocess.run(self.inside(name, ["ip", "-j", "link", "show", interface]), capture_output=True,
                               text=True, check=True).stdout
        return json.loads(shown)[0]["address"]

    def close(self):
        for holder in self.holders.values():
            holder.kill()
            holder.wait()


def aravis_python():
    probe = "import gi; gi.require_version('Aravis', '0.8'); from gi.repository import Aravis"
    for candidate in ("/usr/bin/python3", shutil.which("python3")):
        if candidate and subprocess.run([candidate, "-c", probe], capture_output=True).returncode == 0:
            return candidate
    return None


def fields(text, prefix):
    lines = [line for line in text.splitlines() if line.startswith(prefix)]
    return dict(item.split("=", 1) for item in lines[-1][len(prefix):].split() if "=" in item) if lines else {}


def run_with_peers(link, start_peers, command, env, duration):
    """COMMAND run in the receiver's namespace of LINK with ENV (DURATION
    seconds and a minute more at most) while the peers run that
    START_PEERS(link) yields as it starts them, half a second before it;
    then the peers are ended, last first, and LINK closed, whatever
    failed. The receiver's ended process and each peer's (stdout, stderr)."""
    peers = []
    try:
        for peer in start_peers(link):
            peers.append(peer)
        time.sleep(0.5)
        out = subprocess.run(link.inside("host", command), env=env, capture_output=True, text=True,
                             timeout=duration + 60)
        for peer in reversed(peers):
            peer.send_signal(signal.SIGTERM)
        logs = [peer.communicate(timeout=10) for peer in peers]
    finally:
        for peer in peers:
            if peer.poll() is None:
                peer.kill()
            peer.wait()
        link.close()
    return out, logs


def run_one(condition, packet_size, receiver, command, env):
    def start_peers(link):
        yield subprocess.Popen(link.inside("mid", [str(TOOLS / "impair"), "-s", SEED,
                                                   *CONDITIONS[condition].split(), "mcam0", "mhost0"]),
                               stderr=subprocess.PIPE, text=True)
        if SENDER == "softdevice":
            yield subprocess.Popen(link.inside("cam", [str(SOFT_DEVICE), "stream", "-W", "1280", "-H", "1024",
                                                       "-r", "60", "-m", link.mac("cam", "cam0")]),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        else:
            yield subprocess.Popen(link.inside("cam", [str(TOOLS / "fastcam"), "-a", CAMERA, "-s", "1280x1024",
                                                       "-r", "60", "-R", "-q", "-p", str(packet_size)]),
                                   stderr=subprocess.DEVNULL)

    out, logs = run_with_peers(Link(9000 if packet_size > 1500 else 1500), start_peers,
                               command + ["--packet-size", str(packet_size), "--duration", str(DURATION), "--name",
                                          receiver], env, DURATION)
    bridge_log = logs[0][1]
    sender_log = logs[1][0] if SENDER == "softdevice" else ""
    result = fields(out.stdout, "RESULT ")
    if not result:
        print(f"  {condition} {packet_size} {receiver}: no result\n{out.stderr[-3000:]}", flush=True)
    result["bridge"] = fields(bridge_log, "impair: ")
    if SENDER == "softdevice":
        result["resent"] = fields(sender_log, "SENDER ").get("resend_requests", "-")
    return result


def missing():
    """Why a benchmark of the link cannot run here, or None."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-n", "true"]).returncode != 0:
        return "needs root for network namespaces"
    if not (TOOLS / "fastcam").exists() or not (TOOLS / "impair").exists():
        return "build the tools (make build) with the shared tools beside the checkout"
    return None


def main():
    reason = missing()
    if reason:
        print(f"skipped: {reason}")
        return
    if SENDER == "softdevice" and not SOFT_DEVICE.exists():
        print(f"skipped: no {SOFT_DEVICE}")
        return
    python = aravis_python()
    script = str(HERE / "rx_impaired.py")
    receivers = []
    for receiver in RECEIVERS:
        if receiver in ("aravis", "aravis-user"):
            if python is None:
                print("aravis's GObject binding is missing: its rows are left out")
                continue
            receivers.append((receiver, [*(AS_USER if receiver == "aravis-user" else []), python, script, "--aravis"],
                              dict(os.environ)))
        else:
            receivers.append((receiver, [sys.executable, script, *TARN_ARGS],
                              dict(os.environ, PYTHONPATH=str(BUILD / "python"))))
    if BEFORE:
        receivers.insert(0, ("tarn-before", [sys.executable, script, *TARN_ARGS], dict(os.environ, PYTHONPATH=BEFORE)))
    rows = []
    sender = "the software device" if SENDER == "softdevice" else "fastcam"
    print(f"{sender} 1280x1024 Mono8 at 60 frames/s, resend on, {DURATION:g} s a run; load average "
          f"{' '.join(f'{value:.2f}' for value in os.getloadavg())}", flush=True)
    for condition in SELECTED:
        for packet_size in PACKET_SIZES:
            for receiver, command, env in receivers * ROUNDS:
                result = run_one(condition, packet_size, receiver, command, env)
                rows.append((condition, packet_size, receiver, result))
                print(f"  {condition:8} {packet_size:5} {receiver:12} "
                      + " ".join(f"{key}={value}" for key, value in result.items() if key not in ("receiver", "bridge"))
                      + f"  bridge: {' '.join(f'{k}={v}' for k, v in result['bridge'].items())}", flush=True)
    head = ("condition", "packet", "receiver", "good", "failed", "unseen", "bad", "resent", "CPU s", "ms/good",
            "bridge drops")
    table = [head]
    for condition, packet_size, receiver, result in rows:
        good = int(result.get("good", 0))
        cpu = float(result.get("cpu_s", "nan"))
        table.append((condition, str(packet_size), receiver, str(good), result.get("failed", "-"),
                      result.get("unseen", "-"), result.get("bad", "-"), result.get("resent", "-"), f"{cpu:.2f}",
                      f"{cpu / good * 1000:.2f}" if good else "-", result["bridge"].get("in_drops", "-")))
    widths = [max(len(row[index]) for row in table) for index in range(len(head))]
    print(f"\nimpaired link: load average {' '.join(f'{value:.2f}' for value in os.getloadavg())} after")
    for row in table:
        print("  " + "  ".join(cell.ljust(widths[index]) if index < 3 else cell.rjust(widths[index])
                               for index, cell in enumerate(row)))
    resent = "resend requests the software device received" if SENDER == "softdevice" else \
        "packets the camera sent again"
    print("  good: frames complete; failed: handed back failed; unseen: block ids never handed back; bad: good "
          f"frames with a wrong byte; resent: {resent}; CPU s: the receiving process's, while the camera streamed",
          flush=True)


if __name__ == "__main__":
    main()
