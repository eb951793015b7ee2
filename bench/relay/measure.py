#!/usr/bin/env python3
"""One measurement of a relay benchmark: runs a load generator and reads the relay's CPU.

  measure.py [--pid PID] --kind sysbench|pgbench|bytes [--seconds T] -- COMMAND...

sysbench must run with --report-interval=1 and pgbench with -P 1: each then prints one line per
second. The relay's CPU (user + system of process PID, from /proc/PID/stat) is read when the line
of second 1 arrives (a warm-up second skipped) and again at the line of second T-1, and the rate
is that of the lines in between, so that rate and CPU cover the same steady window.
With --kind bytes the command's standard output is counted, CPU is read at its start and end, and
the rate is in MB/s.

Prints one line: "rate=R cores=C thread=C executed=N", where cores is the process's CPU seconds
per second of the window, thread the same for its busiest thread ("-" for both without --pid),
and executed what the generator counted over the whole run: sysbench's statements (total and
ignored errors), pgbench's transactions, or 1 for --kind bytes (one statement).
"""

import argparse
import os
import re
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")

SYSBENCH_LINE = re.compile(r"^\[ (\d+)s \] .* qps: ([0-9.]+)")
PGBENCH_LINE = re.compile(r"^progress: ([0-9.]+) s, ([0-9.]+) tps")


def ticks_of(stat_path):
    """utime + stime of one /proc stat file; None when the task has gone."""
    try:
        with open(stat_path, "rb") as f:
            text = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: fields start after the last ')'.
    fields = text[text.rindex(b")") + 2 :].split()
    return int(fields[11]) + int(fields[12])


class CpuSample:
    """The time, and with a PID the CPU ticks of that process and of each of its threads."""

    def __init__(self, pid):
        self.when = time.monotonic()
        self.process = ticks_of(f"/proc/{pid}/stat") if pid else None
        self.threads = {}
        try:
            tids = os.listdir(f"/proc/{pid}/task") if pid else []
        except OSError:
            tids = []
        for tid in tids:
            t = ticks_of(f"/proc/{pid}/task/{tid}/stat")
            if t is not None:
                self.threads[tid] = t


def cores_between(first, last):
    seconds = last.when - first.when
    if first.process is None or last.process is None or seconds <= 0:
        return None, None
    process = (last.process - first.process) / TICKS / seconds
    busiest = max(
        (last.threads[t] - first.threads[t] for t in last.threads if t in first.threads),
        default=0,
    )
    return process, busiest / TICKS / seconds


def fail(message, output):
    sys.stderr.write(output)
    sys.stderr.write(f"measure: {message}\n")
    sys.exit(1)


def run_lines(args, command):
    """sysbench or pgbench: per-second lines; returns (rate, first, last, output).

    The first line ends the warm-up second; the lines after it, up to the one of second T-1, make
    the steady window. Each line's rate is weighted by the time since the line before, so that a
    line the generator skipped on a busy machine counts for the seconds it covers."""
    pattern = SYSBENCH_LINE if args.kind == "sysbench" else PGBENCH_LINE
    end_second = args.seconds - 1
    first = last = None
    previous = None
    events = span = 0.0
    output = []
    proc = subprocess.Popen(
        command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1
    )
    for line in proc.stdout:
        output.append(line)
        m = pattern.match(line)
        if not m or last is not None:
            continue
        second = float(m.group(1))
        if previous is None:
            first = CpuSample(args.pid)
        else:
            events += float(m.group(2)) * (second - previous)
            span += second - previous
            if second >= end_second - 0.5:
                last = CpuSample(args.pid)
        previous = second
    code = proc.wait()
    text = "".join(output)
    if code != 0:
        fail(f"{command[0]} exited with {code}", text)
    if last is None or span <= 0:
        fail("the run ended before its steady part", text)
    if last.when - first.when < 0.5 * span:
        fail("the per-second lines arrived late (buffered output?)", text)
    return events / span, first, last, text


def executed_of(kind, text):
    if kind == "sysbench":
        total = re.search(r"^\s+total:\s+(\d+)\s*$", text, re.M)
        ignored = re.search(r"^\s+ignored errors:\s+(\d+)", text, re.M)
        if not total or not ignored:
            fail("no statement count in the sysbench output", text)
        return int(total.group(1)) + int(ignored.group(1))
    m = re.search(r"^number of transactions actually processed: (\d+)", text, re.M)
    if not m:
        fail("no transaction count in the pgbench output", text)
    return int(m.group(1))


def run_bytes(args, command):
    first = CpuSample(args.pid)
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, bufsize=0)
    # One buffer reused: a fresh large bytes object per read costs more than the relay.
    buffer = bytearray(1 << 16)
    count = 0
    while True:
        n = proc.stdout.readinto(buffer)
        if not n:
            break
        count += n
    code = proc.wait()
    last = CpuSample(args.pid)
    if code != 0:
        fail(f"{command[0]} exited with {code}", "")
    if count == 0:
        fail("the command wrote nothing", "")
    return count / 1e6 / (last.when - first.when), first, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int)
    parser.add_argument("--kind", choices=["sysbench", "pgbench", "bytes"], required=True)
    parser.add_argument("--seconds", type=int, default=0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if args.kind == "bytes":
        rate, first, last = run_bytes(args, command)
        executed = 1
    else:
        if args.seconds < 3:
            parser.error("--seconds must be at least 3: one warm-up, one steady, one spare")
        rate, first, last, text = run_lines(args, command)
        executed = executed_of(args.kind, text)
    cores = thread = "-"
    if args.pid:
        process, busiest = cores_between(first, last)
        if process is None:
            fail(f"process {args.pid} is gone", "")
        cores, thread = f"{process:.3f}", f"{busiest:.3f}"
    print(f"rate={rate:.1f} cores={cores} thread={thread} executed={executed}")


if __name__ == "__main__":
    main()
