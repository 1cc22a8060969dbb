"""What receiving a stream costs the receiving process (root needed): fastcam
in one network namespace, the receiver in another, joined by a veth pair
(or through ../shared/tools/impair in a third, as bench_impaired.py does);
ours (bench/rx_impaired.py over the receive module) and aravis's through
its GObject binding, one after the other on a fresh camera, each round.

The receiver's per-frame work, the same on both sides: the block id, then
64 bytes spread over the frame (`sample`), or every byte compared with the C
library's memcmp (`full`), at the address the program recorded for the
buffer when it made it; the frame goes back to its stream at once. The
receiving process is pinned to BENCH_RX_COST_CPUS (its two threads that
matter: the stream's receive thread and the one that checks frames).

Cases (BENCH_RX_COST_CASES, all by default), each WxH at a rate, a packet
size, the per-frame check and the link:
  veth1500, veth9000    1280x1024 at 60 frames/s, sample, a veth pair
  full1500              the same at 1500 with every byte compared
  large9000             4096x3072 at 40 frames/s, 9000, sample
  bridge1500            1280x1024 at 60, sample, through the bridge without
                        impairment (it writes the UDP checksums afresh, so
                        that the kernel vouches for none of them)
  jitter9000            through the bridge, 20 ms delay and 20 ms jitter
  rate200_9000          through the bridge, limited to 200 Mbit/s

For each case and round: good frames, the process's CPU time (getrusage,
all threads) and its context switches per good frame, and ours over
aravis's; at the end the median of the rounds' ratios. BENCH_RX_COST_ROUNDS
(3), BENCH_RX_COST_DURATION (10 s), BENCH_RX_COST_BEFORE (another build's
Python modules, measured as a third receiver), BENCH_RX_COST_TARN_ARGS
(arguments of rx_impaired.py for ours, such as --set NAME=VALUE),
BENCH_RX_COST_ARAVIS_AS ("root": aravis takes its packet socket, whose copy
into the ring the kernel does outside the receiving process, the lower
reference; "user": as an unprivileged user, its UDP socket).

BENCH_RX_COST_AT_ONCE=1 runs each round's receivers at the same time, each
with a camera and a link of its own and pinned to its own group of
BENCH_RX_COST_CPUS ("2,3 4,5", one group per receiver, separated by
spaces; the cameras run where the bench runs): what else the machine does
meanwhile then weighs on the round's receivers alike, so that the ratios
vary far less from round to round than those of receivers run one after
the other (each figure alone is then no longer that of a quiet machine)."""

import os
import pathlib
import statistics
import subprocess
import sys
import threading

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_impaired import (AS_USER, BUILD, CAMERA, HOST, TOOLS, Link, aravis_python, fields, missing,  # noqa: E402
                            run_with_peers)

CASES = {
    "veth1500": ("1280x1024", 60, 1500, "sample", None),
    "veth9000": ("1280x1024", 60, 9000, "sample", None),
    "full1500": ("1280x1024", 60, 1500, "full", None),
    "large9000": ("4096x3072", 40, 9000, "sample", None),
    "bridge1500": ("1280x1024", 60, 1500, "sample", ""),
    "jitter9000": ("1280x1024", 60, 9000, "sample", "-d 20 -j 20"),
    "rate200_9000": ("1280x1024", 60, 9000, "sample", "-r 200"),
}
GOALS = {"veth1500": 1.2, "veth9000": 1.2, "full1500": 1.2, "large9000": 1.2, "bridge1500": 1.2,
         "jitter9000": 1.5, "rate200_9000": 1.5}
SELECTED = os.environ.get("BENCH_RX_COST_CASES", " ".join(CASES)).split()
ROUNDS = int(os.environ.get("BENCH_RX_COST_ROUNDS", "3"))
DURATION = float(os.environ.get("BENCH_RX_COST_DURATION", "10"))
AT_ONCE = os.environ.get("BENCH_RX_COST_AT_ONCE", "") == "1"
CPUS = os.environ.get("BENCH_RX_COST_CPUS", "2,3 4,5 6,7" if AT_ONCE else "2,3")
BEFORE = os.environ.get("BENCH_RX_COST_BEFORE", "")
TARN_ARGS = os.environ.get("BENCH_RX_COST_TARN_ARGS", "").split()
ARAVIS_AS = os.environ.get("BENCH_RX_COST_ARAVIS_AS", "root")


class DirectLink(Link):
    """Two network namespaces without names, the camera's (cam0) and the
    receiver's (host0), joined by one veth pair."""

    def __init__(self, mtu):
        self.hold("cam", "host")
        subprocess.run(["ip", "link", "add", "name", "cam0", "netns", str(self.holders["cam"].pid), "type", "veth",
                        "peer", "name", "host0", "netns", str(self.holders["host"].pid)], check=True)
        for name, interface, address in (("cam", "cam0", CAMERA), ("host", "host0", HOST)):
            self.configure(name, [interface], address, mtu)


def run_one(case, command, env, cpus=CPUS):
    size, rate, packet_size, check, bridge = CASES[case]
    mtu = 9000 if packet_size > 1500 else 1500
    width, height = size.split("x")

    def start_peers(link):
        if bridge is not None:
            yield subprocess.Popen(link.inside("mid", [str(TOOLS / "impair"), "-s", "1", *bridge.split(), "mcam0",
                                                       "mhost0"]),
                                   stderr=subprocess.DEVNULL)
        yield subprocess.Popen(link.inside("cam", [str(TOOLS / "fastcam"), "-a", CAMERA, "-s", size, "-r", str(rate),
                                                   "-R", "-q", "-p", str(packet_size)]),
                               stderr=subprocess.DEVNULL)

    out, _ = run_with_peers(Link(mtu) if bridge is not None else DirectLink(mtu), start_peers,
                            ["taskset", "-c", cpus, *command, "--packet-size", str(packet_size), "--duration",
                             str(DURATION), "--width", width, "--height", height, "--rate", str(rate), "--check",
                             check], env, DURATION)
    result = fields(out.stdout, "RESULT ")
    if not result:
        print(f"  {case} {command[-1]}: no result\n{out.stderr[-3000:]}", flush=True)
    return result


def main():
    reason = missing()
    if reason:
        print(f"skipped: {reason}")
        return
    python = aravis_python()
    if python is None:
        print("skipped: aravis's GObject binding is missing")
        return
    if AT_ONCE and len(CPUS.split()) < 2 + bool(BEFORE):
        print(f"skipped: BENCH_RX_COST_AT_ONCE wants a group of CPUs for each receiver in BENCH_RX_COST_CPUS, not {CPUS!r}")
        return
    script = str(HERE / "rx_impaired.py")
    receivers = [("tarn", [sys.executable, script, *TARN_ARGS], dict(os.environ, PYTHONPATH=str(BUILD / "python"))),
                 ("aravis", [*(AS_USER if ARAVIS_AS == "user" else []), python, script, "--aravis"],
                  dict(os.environ))]
    if BEFORE:
        receivers.insert(1, ("tarn-before", [sys.executable, script, *TARN_ARGS], dict(os.environ, PYTHONPATH=BEFORE)))
    print(f"the receiving process's cost, {DURATION:g} s a run, pinned to CPUs {CPUS}"
          f"{', the receivers of a round at once' if AT_ONCE else ''}, aravis as {ARAVIS_AS}; per frame: the block id and "
          "64 bytes (sample) or every byte (full) checked; load average "
          f"{' '.join(f'{value:.2f}' for value in os.getloadavg())}", flush=True)
    table = [("case", "round", "receiver", "good", "CPU s", "CPU ms/frame", "switches/frame", "CPU vs aravis")]
    ratios = {}
    for case in SELECTED:
        for round_ in range(1, ROUNDS + 1):
            results = {}
            if AT_ONCE:
                # Each receiver on a group of its own, the groups turned
                # round by round.
                groups = CPUS.split()
                shift = round_ % len(receivers)
                def run(name, command, env, cpus):
                    results[name] = run_one(case, [*command, "--name", name], env, cpus)

                threads = [threading.Thread(target=run, args=(*receiver, cpus))
                           for receiver, cpus in zip(receivers, groups[shift:] + groups[:shift])]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            for name, command, env in receivers:
                if not AT_ONCE:
                    results[name] = run_one(case, [*command, "--name", name], env)
                result = results[name]
                print(f"  {case:12} {round_} {name:11} " + " ".join(f"{key}={value}" for key, value in result.items()
                                                                    if key != "receiver"), flush=True)
            reference = float(results.get("aravis", {}).get("cpu_s", "nan"))
            for name, _, _ in receivers:
                result = results[name]
                good = int(result.get("good", 0))
                cpu = float(result.get("cpu_s", "nan"))
                ratio = cpu / reference if reference > 0 else float("nan")
                if name != "aravis":
                    ratios.setdefault((case, name), []).append(ratio)
                table.append((case, str(round_), name, str(good), f"{cpu:.2f}",
                              f"{cpu / good * 1000:.2f}" if good else "-",
                              f"{int(result.get('switches', 0)) / good:.1f}" if good else "-",
                              f"{ratio:.2f}x" if name != "aravis" else ""))
    widths = [max(len(row[index]) for row in table) for index in range(len(table[0]))]
    print(f"\nreceiving cost: load average {' '.join(f'{value:.2f}' for value in os.getloadavg())} after")
    for row in table:
        print("  " + "  ".join(cell.ljust(widths[index]) if index in (0, 2) else cell.rjust(widths[index])
                               for index, cell in enumerate(row)))
    print("  CPU s: the receiving process's (all threads) while the camera streamed; switches: its context "
          "switches (wake-ups and preemptions)")
    for (case, name), values in ratios.items():
        print(f"  {case:12} {name:11} median CPU vs aravis {statistics.median(values):.2f}x "
              f"(goal at most {GOALS[case]:.1f}x)")


if __name__ == "__main__":
    main()
