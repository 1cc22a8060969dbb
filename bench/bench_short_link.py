"""A link shorter than the stream (root needed): fastcam (resend on,
1280x1024 Mono8 at 60 frames/s and packet size 1500, some 630 Mbit/s) in one
network namespace, the receiver in another, and between them a third that
runs ../shared/tools/impair limited to 200 Mbit/s (a queue of 1,000 packets,
tail drop), as bench_impaired.py's rate200 row. The link carries about 20
such frames a second; a receiver completes some by asking for what the
queue dropped, and the camera's answers queue on the same link.

Each receiver is run the way its users run it by default, one after the
other on a fresh camera and bridge with the same seed, every byte of every
frame compared (bench/rx_impaired.py):
  tarn          ours as root: the packet ring
  aravis        aravis's receiver through its GObject binding as root: its
                packet socket
  tarn-user     ours without capabilities: its UDP socket
  aravis-user   aravis's without capabilities: its UDP socket
("without capabilities": the same user with every capability dropped, so
that neither may open packet sockets nor force socket buffers past the
system's limit.)

Placements (BENCH_SHORT_LINK_PLACEMENTS, both by default), on the CPUs of
BENCH_SHORT_LINK_CPUS ("5,6,7"):
  shared   camera, bridge and receiver anywhere on those CPUs
  split    camera and bridge on the first, the receiver on the others

For each placement and round, every receiver in turn; then one table:
good frames, failed frames, block ids never seen, good frames with a wrong
byte, the frames' worth of packets the link carried in the run (what the
bridge sent, in frames of 898 packets), the packets asked for again over
those the link carried, and the packets the camera sent again; and, per
placement and kind of privilege, ours beside aravis's round by round.
BENCH_SHORT_LINK_ROUNDS (3), BENCH_SHORT_LINK_DURATION (12 s),
BENCH_SHORT_LINK_RECEIVERS (all four), BENCH_SHORT_LINK_RATE (200 Mbit/s),
BENCH_SHORT_LINK_TARN_ARGS (arguments of rx_impaired.py for ours, such as
--set NAME=VALUE), BENCH_SHORT_LINK_BEFORE (another build's Python modules,
as "tarn-before" and "tarn-before-user")."""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_impaired import BUILD, CAMERA, TOOLS, Link, aravis_python, fields, missing, run_with_peers  # noqa: E402

PACKETS_PER_FRAME = 898  # leader, 896 payload packets of 1,464 bytes, trailer
PLACEMENTS = os.environ.get("BENCH_SHORT_LINK_PLACEMENTS", "shared split").split()
CPUS = os.environ.get("BENCH_SHORT_LINK_CPUS", "5,6,7").split(",")
ROUNDS = int(os.environ.get("BENCH_SHORT_LINK_ROUNDS", "3"))
DURATION = float(os.environ.get("BENCH_SHORT_LINK_DURATION", "12"))
RECEIVERS = os.environ.get("BENCH_SHORT_LINK_RECEIVERS", "tarn aravis tarn-user aravis-user").split()
RATE = os.environ.get("BENCH_SHORT_LINK_RATE", "200")
TARN_ARGS = os.environ.get("BENCH_SHORT_LINK_TARN_ARGS", "").split()
BEFORE = os.environ.get("BENCH_SHORT_LINK_BEFORE", "")
# Every capability dropped: no packet socket, no socket buffer past the limit.
WITHOUT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"]


def placement_cpus(placement):
    """The CPUs of the peers (camera and bridge) and of the receiver."""
    everything = ",".join(CPUS)
    if placement == "split" and len(CPUS) > 1:
        return CPUS[0], ",".join(CPUS[1:])
    return everything, everything


def run_one(placement, name, command, env):
    peers_cpus, receiver_cpus = placement_cpus(placement)

    def start_peers(link):
        yield subprocess.Popen(["taskset", "-c", peers_cpus,
                                *link.inside("mid", [str(TOOLS / "impair"), "-s", "1", "-r", RATE, "mcam0", "mhost0"])],
                               stderr=subprocess.PIPE, text=True)
        yield subprocess.Popen(["taskset", "-c", peers_cpus,
                                *link.inside("cam", [str(TOOLS / "fastcam"), "-a", CAMERA, "-s", "1280x1024", "-r",
                                                     "60", "-R", "-q", "-p", "1500"])],
                               stderr=subprocess.DEVNULL)

    out, logs = run_with_peers(Link(1500), start_peers,
                               ["taskset", "-c", receiver_cpus, *command, "--duration", str(DURATION), "--name", name],
                               env, DURATION)
    result = fields(out.stdout, "RESULT ")
    if not result:
        print(f"  {placement} {name}: no result\n{out.stderr[-3000:]}", flush=True)
    result["bridge"] = fields(logs[0][1], "impair: ")
    return result


def receivers(script_name="rx_impaired.py", names=RECEIVERS, tarn_args=TARN_ARGS, before=BEFORE):
    """(name, command, environment) of each receiver of NAMES, which run the
    script SCRIPT_NAME of this folder: ours with TARN_ARGS, and, with BEFORE,
    ours from that build's modules too."""
    python = aravis_python()
    script = str(HERE / script_name)
    ours = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    listed = []
    for name in names:
        user = name.endswith("-user")
        prefix = WITHOUT_CAPABILITIES if user else []
        if name.startswith("aravis"):
            if python is None:
                print(f"aravis's GObject binding is missing: no {name} row")
                continue
            listed.append((name, [*prefix, python, script, "--aravis"], dict(os.environ)))
        else:
            command = [*prefix, sys.executable, script, *tarn_args]
            listed.append((name, command, ours))
            if before:
                listed.append((name.replace("tarn", "tarn-before"), command, dict(os.environ, PYTHONPATH=before)))
    return listed


def main():
    reason = missing()
    if reason:
        print(f"skipped: {reason}")
        return
    listed = receivers()
    print(f"fastcam 1280x1024 Mono8 at 60 frames/s, packet size 1500, resend on, through the bridge at {RATE} Mbit/s "
          f"(a queue of 1,000 packets), {DURATION:g} s a run, {ROUNDS} rounds, CPUs {','.join(CPUS)}; load average "
          f"{' '.join(f'{value:.2f}' for value in os.getloadavg())}", flush=True)
    rows = []
    for placement in PLACEMENTS:
        peers_cpus, receiver_cpus = placement_cpus(placement)
        print(f"{placement}: camera and bridge on CPUs {peers_cpus}, receiver on CPUs {receiver_cpus}", flush=True)
        for round_ in range(1, ROUNDS + 1):
            for name, command, env in listed:
                result = run_one(placement, name, command, env)
                rows.append((placement, round_, name, result))
                print(f"  {placement:6} {round_} {name:16} "
                      + " ".join(f"{key}={value}" for key, value in result.items() if key not in ("receiver", "bridge"))
                      + f"  bridge: {' '.join(f'{k}={v}' for k, v in result['bridge'].items())}", flush=True)
    head = ("placement", "round", "receiver", "good", "failed", "unseen", "bad", "link frames", "asked/carried",
            "resent")
    table = [head]
    for placement, round_, name, result in rows:
        carried = int(result["bridge"].get("sent", 0))
        asked = result.get("ResendPacketsRequested", result.get("resend_requests"))
        table.append((placement, str(round_), name, result.get("good", "-"), result.get("failed", "-"),
                      result.get("unseen", "-"), result.get("bad", "-"), f"{carried / PACKETS_PER_FRAME:.0f}",
                      f"{int(asked) / carried:.0%}" if asked is not None and carried else "-",
                      result.get("resent", "-")))
    widths = [max(len(row[index]) for row in table) for index in range(len(head))]
    print(f"\nshort link: load average {' '.join(f'{value:.2f}' for value in os.getloadavg())} after")
    for row in table:
        print("  " + "  ".join(cell.ljust(widths[index]) if index in (0, 2) else cell.rjust(widths[index])
                               for index, cell in enumerate(row)))
    print("  good: frames complete; failed: handed back failed; unseen: block ids never handed back; bad: good frames "
          "with a wrong byte; link frames: what the bridge sent, in whole frames' worth; asked/carried: packets asked "
          "for again over those the link carried (aravis: its resend requests); resent: packets the camera sent again")
    good = {(placement, round_, name): int(result.get("good", 0)) for placement, round_, name, result in rows}
    for placement in PLACEMENTS:
        for kind in ("", "-user"):
            for ours in ("tarn", "tarn-before"):
                if (placement, 1, ours + kind) not in good or (placement, 1, "aravis" + kind) not in good:
                    continue
                pairs = [(good[(placement, round_, ours + kind)], good[(placement, round_, "aravis" + kind)])
                         for round_ in range(1, ROUNDS + 1)]
                ahead = sum(mine >= theirs for mine, theirs in pairs)
                print(f"  {placement:6} {ours + kind:16} good frames beside aravis{kind}'s, round by round: "
                      + ", ".join(f"{mine} : {theirs}" for mine, theirs in pairs)
                      + f"; at least aravis's in {ahead} of {ROUNDS} rounds, {sum(p[0] for p in pairs) / (ROUNDS * DURATION):.1f} "
                      "a second", flush=True)


if __name__ == "__main__":
    main()
