#!/usr/bin/env python3
"""Tables and summary figures of a relay benchmark from its results file.

The results file holds one measurement a line, tab-separated:
  workload  threads  path  rate  cores  thread
where threads is "-" for the bulk read and cores and thread are "-" for direct. A workload,
thread count and path measured three times or more stands for the measurement with the median
rate (its CPU with it), so that one run caught in a slump of the machine does not decide the
cell; measured twice, it is averaged. CPU per 1,000 statements is taken over all the cell's runs
together (their CPU seconds over their statements; the runs are equally long): on a shared
machine one run's figure moves by up to a fifth from the next, and the summary figures take the
worst of twelve cells, so a single run would decide them.

  report.py table RESULTS WORKLOAD UNIT COLUMN PATH...
      one table: a row per thread count, COLUMN naming them (threads or clients)
  report.py figures RESULTS KEY...
      key=value figures (see figures())
"""

import sys
from collections import defaultdict

LABELS = {
    "direct": "direct",
    "haproxy": "haproxy",
    "busy": "haproxy busy",
    "pgbouncer": "pgbouncer",
    "off": "ours off",
    "on": "ours on",
}


def load(path):
    runs = defaultdict(list)
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 6:
                continue
            workload, threads, where, rate, cores, thread = parts
            runs[(workload, threads, where)].append(
                (
                    float(rate),
                    float(cores) if cores != "-" else None,
                    float(thread) if thread != "-" else None,
                )
            )
    cells = {}
    for key, measured in runs.items():
        has_cpu = all(m[1] is not None for m in measured)
        total_rate = sum(m[0] for m in measured)
        cpu_kq = None
        if has_cpu and total_rate:
            cpu_kq = sum(m[1] for m in measured) / (total_rate / 1000.0)
        if len(measured) >= 3:
            measured.sort(key=lambda m: m[0])
            measured = [measured[(len(measured) - 1) // 2]]
        n = len(measured)
        cells[key] = {
            "rate": sum(m[0] for m in measured) / n,
            "cores": sum(m[1] for m in measured) / n if has_cpu else None,
            "thread": sum(m[2] for m in measured) / n if has_cpu else None,
            "cpu_kq": cpu_kq,
        }
    return cells


def thread_order(cells, workload):
    counts = {k[1] for k in cells if k[0] == workload}
    return sorted(counts, key=lambda t: (t == "-", int(t) if t.isdigit() else 0))


def ratio(a, b):
    return a / b if b else float("inf")


def cpu_per_kq(cell):
    """CPU seconds per 1,000 statements, over all the cell's runs."""
    return cell["cpu_kq"]


def table(cells, workload, unit, column, paths):
    print(f"{workload} ({unit}; relay CPU in cores, ours with its busiest thread in brackets)")
    head = f"{column:>7}"
    for p in paths:
        head += f"  {LABELS[p]:>18}"
    refs = [p for p in ("busy", "haproxy", "pgbouncer") if p in paths]
    for r in refs:
        head += f"  {'on/' + r:>12}"
    if "haproxy" in paths:
        head += f"  {'cpu/kq on/haproxy':>17}"
    print(head)
    for threads in thread_order(cells, workload):
        row = f"{threads:>7}"
        for p in paths:
            c = cells.get((workload, threads, p))
            if c is None:
                text = "-"
            elif c["cores"] is None:
                text = f"{c['rate']:.0f}"
            elif p in ("on", "off"):
                text = f"{c['rate']:.0f} {c['cores']:.2f}[{c['thread']:.2f}]"
            else:
                text = f"{c['rate']:.0f} {c['cores']:.2f}"
            row += f"  {text:>18}"
        on = cells.get((workload, threads, "on"))
        for r in refs:
            ref = cells.get((workload, threads, r))
            row += f"  {ratio(on['rate'], ref['rate']):>12.2f}" if on and ref else f"  {'-':>12}"
        if "haproxy" in paths:
            ref = cells.get((workload, threads, "haproxy"))
            a = cpu_per_kq(on) if on else None
            b = cpu_per_kq(ref) if ref else None
            row += f"  {ratio(a, b):>17.2f}" if a is not None and b else f"  {'-':>17}"
        print(row)


def main():
    what, path = sys.argv[1], sys.argv[2]
    cells = load(path)
    if what == "table":
        table(cells, sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
        return
    print(" ".join(figures(cells, sys.argv[3:])))


def figures(cells, keys):
    """Each key is one figure:
      capture_vs_R_min    least ours-with-capture / R rate over every workload and thread count
                          (the bulk read aside)
      relay_vs_R_min      the same for ours without capture
      cpu_per_kq_vs_R     most ours-with-capture / R CPU seconds per 1,000 statements, same cells
      bulk_vs_R           ours-with-capture / R on the bulk read
      added_latency_us=W  what capture adds to one statement of workload W at one thread over
                          direct (closed loop: one over the rate)
    """
    out = []
    cell_keys = sorted(k for k in cells if k[1] != "-" and k[2] == "on")
    for key in keys:
        name, _, arg = key.partition("=")
        if name.startswith(("capture_vs_", "relay_vs_")) and name.endswith("_min"):
            ours = "on" if name.startswith("capture_") else "off"
            ref = name[name.index("_vs_") + 4 : -4]
            rs = [
                ratio(cells[(w, t, ours)]["rate"], cells[(w, t, ref)]["rate"])
                for (w, t, _) in cell_keys
                if (w, t, ours) in cells and (w, t, ref) in cells
            ]
            out.append(f"{name}={min(rs):.2f}" if rs else f"{name}=n/a")
        elif name.startswith("cpu_per_kq_vs_"):
            ref = name[len("cpu_per_kq_vs_") :]
            rs = []
            for (w, t, _) in cell_keys:
                a = cpu_per_kq(cells[(w, t, "on")])
                b = cpu_per_kq(cells[(w, t, ref)]) if (w, t, ref) in cells else None
                if a is not None and b:
                    rs.append(a / b)
            out.append(f"{name}={max(rs):.2f}" if rs else f"{name}=n/a")
        elif name.startswith("bulk_vs_"):
            ref = name[len("bulk_vs_") :]
            on = [k for k in cells if k[1] == "-" and k[2] == "on"]
            if on and (on[0][0], "-", ref) in cells:
                r = ratio(cells[on[0]]["rate"], cells[(on[0][0], "-", ref)]["rate"])
                out.append(f"{name}={r:.2f}")
            else:
                out.append(f"{name}=n/a")
        elif name == "added_latency_us":
            on, direct = cells.get((arg, "1", "on")), cells.get((arg, "1", "direct"))
            if on and direct and on["rate"] and direct["rate"]:
                out.append(f"{name}={1e6 / on['rate'] - 1e6 / direct['rate']:.0f}")
            else:
                out.append(f"{name}=n/a")
        else:
            sys.exit(f"report: unknown figure {key}")
    return out


if __name__ == "__main__":
    main()
