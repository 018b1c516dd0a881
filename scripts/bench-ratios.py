"""Reads one Google Benchmark JSON report and prints each figure beside its baseline.

The baseline of "Name/arg..." is "Name_Baseline/arg...", of "Name" it is "Name_Baseline". Exits
non-zero when a figure has no baseline."""
import json
import sys


def baseline_name(name):
    head, slash, rest = name.partition("/")
    return head + "_Baseline" + slash + rest


def main():
    report = json.load(sys.stdin)
    figures = {b["name"]: b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"}
    missing = []
    for name, figure in figures.items():
        if name.split("/")[0].endswith("_Baseline"):
            continue
        base = figures.get(baseline_name(name))
        if base is None:
            missing.append(name)
            print(f"{name:40} {figure['real_time']:12.3f} {figure['time_unit']}   no baseline")
            continue
        ratio = figure["real_time"] / base["real_time"] if base["real_time"] else float("inf")
        print(f"{name:40} {figure['real_time']:12.3f} {figure['time_unit']}   "
              f"baseline {base['real_time']:12.3f} {base['time_unit']}   ratio {ratio:6.2f}x")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
