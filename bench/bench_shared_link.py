"""Three cameras sharing one link that carries less than their streams
together (root needed): three fastcam cameras (resend on, 1280x1024 Mono8 at
30 frames/s and packet size 1500, some 330 Mbit/s each, 990 together), each
in a network namespace of its own, joined by a software switch (a Linux
bridge) in a fourth namespace, which also runs ../shared/tools/impair
between the switch and the receiver's namespace, limited to 800 Mbit/s (a
queue of 1,000 packets, tail drop: some 15 ms of queueing when full). The
link carries about four fifths of what the cameras send; the cameras'
answers, control and resends alike, queue behind the streams.

Each receiver is one program that receives the three cameras at once, as a
user's program would (bench/rx_shared.py): it finds, connects, sets up and
starts each camera once, one after the other (each starts as soon as it is
set up; BENCH_SHARED_LINK_START=together starts them after all are set
up), a thread a camera checks every byte of every frame. A camera whose
set-up failed counts no frame, and its line tells the step and the answer.
  tarn          ours as root: the packet ring
  aravis        aravis's receiver through its GObject binding as root: its
                packet socket
  tarn-user     ours without capabilities: its UDP socket
  aravis-user   aravis's without capabilities: its UDP socket
("without capabilities": the same user with every capability dropped.)

The cameras run on the first CPU of BENCH_SHARED_LINK_CPUS ("5,6,7"), the
bridge on the second (the kernel's delivery to the receiver's namespace
runs there too, as the bridge sends), the receiver on the rest (taskset). For each round, every
receiver in turn on fresh cameras and a fresh bridge with the same seed;
then one table, per camera and in all: good frames, failed frames, block
ids never seen, good frames with a wrong byte; and ours beside aravis's
round by round. BENCH_SHARED_LINK_ROUNDS (3), BENCH_SHARED_LINK_DURATION (12
s), BENCH_SHARED_LINK_RECEIVERS (all four), BENCH_SHARED_LINK_RATE (800
Mbit/s), BENCH_SHARED_LINK_FRAME_RATE (30), BENCH_SHARED_LINK_BEFORE
(another build's Python modules, as "tarn-before" and "tarn-before-user")."""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_impaired import HOST, TOOLS, Link, fields, missing, run_with_peers  # noqa: E402
from bench_short_link import PACKETS_PER_FRAME, receivers  # noqa: E402

CAMERAS = ["10.77.0.1", "10.77.0.3", "10.77.0.4"]
CPUS = os.environ.get("BENCH_SHARED_LINK_CPUS", "5,6,7").split(",")
ROUNDS = int(os.environ.get("BENCH_SHARED_LINK_ROUNDS", "3"))
DURATION = float(os.environ.get("BENCH_SHARED_LINK_DURATION", "12"))
RECEIVERS = os.environ.get("BENCH_SHARED_LINK_RECEIVERS", "tarn aravis tarn-user aravis-user").split()
RATE = os.environ.get("BENCH_SHARED_LINK_RATE", "800")
FRAME_RATE = os.environ.get("BENCH_SHARED_LINK_FRAME_RATE", "30")
START = os.environ.get("BENCH_SHARED_LINK_START", "each")
BEFORE = os.environ.get("BENCH_SHARED_LINK_BEFORE", "")


class SharedLink(Link):
    """A namespace for each camera (cam0 in each, with its address), the
    receiver's (host0) and the middle one: a bridge (br0) of the cameras'
    far ends (mcam1..3) and of up0, whose veth peer mcam0 is the impairing
    bridge's side A; mhost0, its side B, faces host0."""

    def __init__(self, mtu):
        names = [f"cam{index}" for index in range(1, len(CAMERAS) + 1)]
        self.hold(*names, "mid", "host")
        pid = {name: str(holder.pid) for name, holder in self.holders.items()}
        for index, name in enumerate(names, 1):
            subprocess.run(["ip", "link", "add", "name", "cam0", "netns", pid[name], "type", "veth", "peer", "name",
                            f"mcam{index}", "netns", pid["mid"]], check=True)
        subprocess.run(["ip", "link", "add", "name", "host0", "netns", pid["host"], "type", "veth", "peer", "name",
                        "mhost0", "netns", pid["mid"]], check=True)
        for name, address in zip(names, CAMERAS):
            self.configure(name, ["cam0"], address, mtu)
        self.configure("host", ["host0"], HOST, mtu)
        for command in (["ip", "link", "add", "up0", "type", "veth", "peer", "name", "mcam0"],
                        ["ip", "link", "add", "br0", "type", "bridge"]):
            subprocess.run(self.inside("mid", command), check=True)
        self.configure("mid", ["mcam0", "mhost0", "up0", "br0"] + [f"mcam{i}" for i in range(1, len(names) + 1)],
                       None, mtu)
        for port in ["up0"] + [f"mcam{index}" for index in range(1, len(names) + 1)]:
            subprocess.run(self.inside("mid", ["ip", "link", "set", port, "master", "br0"]), check=True)


def placement():
    """The CPUs of the cameras, of the bridge and of the receiver."""
    return CPUS[0], CPUS[min(1, len(CPUS) - 1)], ",".join(CPUS[2:]) if len(CPUS) > 2 else CPUS[-1]


def run_one(name, command, env):
    cameras_cpus, bridge_cpus, receiver_cpus = placement()

    def start_peers(link):
        yield subprocess.Popen(["taskset", "-c", bridge_cpus,
                                *link.inside("mid", [str(TOOLS / "impair"), "-s", "1", "-r", RATE, "mcam0", "mhost0"])],
                               stderr=subprocess.PIPE, text=True)
        for index, address in enumerate(CAMERAS, 1):
            yield subprocess.Popen(["taskset", "-c", cameras_cpus,
                                    *link.inside(f"cam{index}", [str(TOOLS / "fastcam"), "-a", address, "-n",
                                                                 f"FC000{index}", "-s", "1280x1024", "-r", FRAME_RATE,
                                                                 "-R", "-q", "-p", "1500"])],
                                   stderr=subprocess.DEVNULL)

    out, logs = run_with_peers(SharedLink(1500), start_peers,
                               ["taskset", "-c", receiver_cpus, *command, "--addresses", ",".join(CAMERAS),
                                "--rate", FRAME_RATE, "--duration", str(DURATION), "--start", START, "--name", name],
                               env, DURATION + 20)
    result = fields(out.stdout, "RESULT ")
    cameras = [dict(item.split("=", 1) for item in line.split()[1:] if "=" in item)
               for line in out.stdout.splitlines() if line.startswith("CAMERA ")]
    if not result:
        print(f"  {name}: no result\n{out.stderr[-3000:]}", flush=True)
    result["bridge"] = fields(logs[0][1], "impair: ")
    return result, cameras


def main():
    reason = missing()
    if reason:
        print(f"skipped: {reason}")
        return
    listed = receivers("rx_shared.py", RECEIVERS, [], BEFORE)
    print(f"{len(CAMERAS)} fastcam cameras, 1280x1024 Mono8 at {FRAME_RATE} frames/s each, packet size 1500, resend "
          f"on, through one switch and one bridge at {RATE} Mbit/s (a queue of 1,000 packets, tail drop) to one "
          f"receiving program; cameras started {'as each is set up' if START == 'each' else 'together'}; "
          f"{DURATION:g} s a run, {ROUNDS} rounds; cameras on CPU {placement()[0]}, bridge on CPU {placement()[1]}, "
          f"receiver on CPU {placement()[2]}; load average {' '.join(f'{value:.2f}' for value in os.getloadavg())}",
          flush=True)
    rows = []
    for round_ in range(1, ROUNDS + 1):
        for name, command, env in listed:
            result, cameras = run_one(name, command, env)
            rows.append((round_, name, result, cameras))
            print(f"  {round_} {name:16} "
                  + " ".join(f"{key}={value}" for key, value in result.items() if key not in ("receiver", "bridge"))
                  + f"  bridge: {' '.join(f'{k}={v}' for k, v in result['bridge'].items())}", flush=True)
            for camera in cameras:
                print("      " + " ".join(f"{key}={value}" for key, value in camera.items() if key != "receiver"),
                      flush=True)
    head = ("round", "receiver", "camera", "state", "good", "failed", "unseen", "bad", "resent", "setup s")
    table = [head]
    for round_, name, result, cameras in rows:
        for camera in cameras:
            table.append((str(round_), name, camera.get("camera", "-"), camera.get("state", "-"),
                          camera.get("good", "-"), camera.get("failed", "-"), camera.get("unseen", "-"),
                          camera.get("bad", "-"), camera.get("resent", "-"), camera.get("setup_s", "-")))
        carried = int(result["bridge"].get("sent", 0))
        table.append((str(round_), name, "all", f"{result.get('streaming', 0)}/{result.get('cameras', len(CAMERAS))}",
                      result.get("good", "-"), result.get("failed", "-"), result.get("unseen", "-"),
                      result.get("bad", "-"), f"link {carried / PACKETS_PER_FRAME:.0f}", result.get("cpu_s", "-")))
    widths = [max(len(row[index]) for row in table) for index in range(len(head))]
    print(f"\nshared link: load average {' '.join(f'{value:.2f}' for value in os.getloadavg())} after")
    for row in table:
        print("  " + "  ".join(cell.ljust(widths[index]) if index in (1, 2, 3) else cell.rjust(widths[index])
                               for index, cell in enumerate(row)))
    print("  good: frames complete; failed: handed back failed; unseen: block ids never handed back; bad: good frames "
          "with a wrong byte; resent: packets the camera sent again; setup s: the camera's set-up until it started; "
          "the row 'all': cameras streaming of those asked, the link's frames' worth in the run (what the bridge sent, "
          "in frames of 898 packets) and the program's CPU seconds in the window", flush=True)
    good = {(round_, name): int(result.get("good", 0)) for round_, name, result, _ in rows}
    streaming = {(round_, name): result.get("streaming", "0") for round_, name, result, _ in rows}
    for kind in ("", "-user"):
        for ours in ("tarn", "tarn-before"):
            if (1, ours + kind) not in good or (1, "aravis" + kind) not in good:
                continue
            pairs = [(good[(round_, ours + kind)], good[(round_, "aravis" + kind)]) for round_ in range(1, ROUNDS + 1)]
            ahead = sum(mine >= theirs for mine, theirs in pairs)
            cameras = [(streaming[(round_, ours + kind)], streaming[(round_, "aravis" + kind)])
                       for round_ in range(1, ROUNDS + 1)]
            print(f"  {ours + kind:16} good frames of the cameras beside aravis{kind}'s (cameras streaming), round by "
                  "round: " + ", ".join(f"{mine} ({mine_cameras}) : {theirs} ({their_cameras})" for (mine, theirs), (
                      mine_cameras, their_cameras) in zip(pairs, cameras))
                  + f"; at least aravis's in {ahead} of {ROUNDS} rounds; ours over aravis's in all: "
                  + (f"{sum(p[0] for p in pairs) / sum(p[1] for p in pairs):.2f}" if sum(p[1] for p in pairs) else "-"),
                  flush=True)


if __name__ == "__main__":
    main()
