"""Prints each benchmark figure beside its baseline from the same run, with peak memory.

  bench-ratios.py < REPORT.json       one Google Benchmark JSON report, all figures of one process
  bench-ratios.py --run BINARY [ARG]  runs each figure of BINARY in a process of its own and adds
                                      its peak memory (maximum resident set; a process's peak only
                                      grows, so one process per figure is the only fair count)

The baseline of "Name/arg..." is "Name_Baseline/arg...", of "Name" it is "Name_Baseline". A figure
measured at several sizes ("Name/1", "Name/10") also gets its growth: how its time grows from each
size to the next beside how the size grows. Exits non-zero when a figure has no baseline or a run
fails.

A figure may carry goals as counters, each printed with whether the figure meets it: "goal_ratio"
(its ratio to its baseline at most that), "goal_ms" (its time at most that many milliseconds), and
"goal_X" for a counter "X" of its own (X at most that)."""
import json
import os
import re
import subprocess
import sys


def baseline_name(name):
    head, slash, rest = name.partition("/")
    return head + "_Baseline" + slash + rest


def peak_text(peaks, name):
    if name not in peaks:
        return ""
    return f"   peak {peaks[name] / 1024:8.1f} MiB"


def print_figures(figures, peaks):
    missing = []
    for name, figure in figures.items():
        if name.split("/")[0].endswith("_Baseline"):
            continue
        base = figures.get(baseline_name(name))
        if base is None:
            missing.append(name)
            print(f"{name:40} {figure['real_time']:12.3f} {figure['time_unit']}   no baseline{peak_text(peaks, name)}"
                  f"{goals_text(figure, None)}")
            continue
        ratio = figure["real_time"] / base["real_time"] if base["real_time"] else float("inf")
        base_peak = f"   baseline peak {peaks[baseline_name(name)] / 1024:8.1f} MiB" if baseline_name(name) in peaks else ""
        print(f"{name:40} {figure['real_time']:12.3f} {figure['time_unit']}   "
              f"baseline {base['real_time']:12.3f} {base['time_unit']}   ratio {ratio:6.2f}x"
              f"{peak_text(peaks, name)}{base_peak}{goals_text(figure, ratio)}")
    print_growth(figures)
    return 1 if missing else 0


def print_growth(figures):
    # "Name/10/iterations:3": a size, then what Google Benchmark adds to every name of the family.
    families = {}
    for name, figure in figures.items():
        match = re.fullmatch(r"([^/]+)/(\d+)((?:/[a-z_]+:[^/]+|/real_time)*)", name)
        if match and not match.group(1).endswith("_Baseline"):
            families.setdefault((match.group(1), match.group(3)), []).append((int(match.group(2)), figure["real_time"]))
    for (head, tail), points in families.items():
        points.sort()
        for (size, time), (next_size, next_time) in zip(points, points[1:]):
            if not size or not time:
                continue
            base, next_base = (figures.get(f"{head}_Baseline/{n}{tail}") for n in (size, next_size))
            base_growth = (f" (baseline {next_base['real_time'] / base['real_time']:6.2f}x)"
                           if base and next_base and base["real_time"] else "")
            print(f"{head} growth /{size} to /{next_size}: time {next_time / time:6.2f}x{base_growth} "
                  f"for size {next_size / size:g}x")


UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}


def goals_text(figure, ratio):
    """Each goal the figure carries, with its value and whether it is met."""
    parts = []
    if "goal_ratio" in figure and ratio is not None:
        parts.append(f"goal ratio <= {figure['goal_ratio']:g}x {'met' if ratio <= figure['goal_ratio'] else 'MISSED'}")
    if "goal_ms" in figure:
        ms = figure["real_time"] * UNIT_MS.get(figure["time_unit"], 1.0)
        parts.append(f"goal <= {figure['goal_ms']:g} ms {'met' if ms <= figure['goal_ms'] else 'MISSED'}")
    for name, goal in figure.items():
        if name.startswith("goal_") and name not in ("goal_ratio", "goal_ms") and name[5:] in figure:
            value = figure[name[5:]]
            parts.append(f"{name[5:]} {value:.1f} (goal <= {goal:g}: {'met' if value <= goal else 'MISSED'})")
    return ("   " + ", ".join(parts)) if parts else ""


def iterations_of(report):
    return {b["name"]: b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"}


def run_each(binary, args):
    listed = subprocess.run([binary, "--benchmark_list_tests"] + args, check=True, capture_output=True, text=True)
    figures, peaks, failed = {}, {}, 0
    # A filter given picks the figures; each then runs alone under a filter of its own.
    rest = [arg for arg in args if not arg.startswith("--benchmark_filter")]
    for name in listed.stdout.split():
        child = subprocess.Popen([binary, f"--benchmark_filter=^{re.escape(name)}$", "--benchmark_format=json"] + rest,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        output = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            print(f"{name:40} failed with status {child.returncode}")
            failed = 1
            continue
        figures.update(iterations_of(json.loads(output)))
        peaks[name] = usage.ru_maxrss  # KiB
    return print_figures(figures, peaks) or failed


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--run":
        return run_each(sys.argv[2], sys.argv[3:])
    return print_figures(iterations_of(json.load(sys.stdin)), {})


if __name__ == "__main__":
    sys.exit(main())
