"""Summary of bench/startup_breakdown.sh's runs: WORK_FOLDER RUNS."""
import collections
import os
import statistics
import subprocess
import sys

work, runs = sys.argv[1], int(sys.argv[2])


def spread(values):
    values = sorted(values)
    return f"median {statistics.median(values):.0f} (min {values[0]:.0f}, max {values[-1]:.0f})"


def read_smaps(path):
    """Rss in KiB by mapped file ("[anon]" for the rest)."""
    rss = collections.Counter()
    name = "[anon]"
    with open(path) as smaps:
        for line in smaps:
            fields = line.split()
            if not fields:
                continue
            if not fields[0].endswith(":") or "-" in fields[0]:
                name = fields[5] if len(fields) > 5 else "[anon]"
                if name.startswith("/memfd:") or name.startswith("/dev/"):
                    name = "[shared memory " + name.split()[0] + "]"
            elif fields[0] == "Rss:":
                rss[os.path.basename(name) if name.startswith("/") else name] += int(fields[1])
    return rss


def rollup(path):
    values = {}
    with open(path) as text:
        for line in text:
            fields = line.split()
            if len(fields) >= 2 and fields[1].isdigit():
                values[fields[0].rstrip(":")] = int(fields[1])
    return values


tables = {}
for kind in ("bare", "shell"):
    wall, cpu = [], []
    with open(os.path.join(work, kind + ".txt")) as times:
        for line in times:
            w, c = line.split()
            wall.append(float(w))
            cpu.append(float(c))
    roll = [rollup(os.path.join(work, f"{kind}-{run}.rollup")) for run in range(1, runs + 1)]
    per_file = [read_smaps(os.path.join(work, f"{kind}-{run}.smaps")) for run in range(1, runs + 1)]
    objects = [sum(1 for name in files if ".so" in name or name in ("corvelle", "bench_bare_webkit"))
               for files in per_file]
    median_files = collections.Counter()
    for name in set().union(*per_file):
        median_files[name] = statistics.median(files.get(name, 0) for files in per_file)
    tables[kind] = median_files
    print(f"{kind}: {runs} runs")
    print(f"  wall ms to load   {spread(wall)}")
    print(f"  CPU ms by then    {spread(cpu)}")
    for field in ("VmHWM", "Rss", "Pss"):
        print(f"  {field:<6} KiB      {spread([r[field] for r in roll])}")
    print(f"  mapped objects    {spread(objects)}")
    tables[kind + "_cpu"] = statistics.median(cpu)
    tables[kind + "_wall"] = statistics.median(wall)
    tables[kind + "_hwm"] = statistics.median(r["VmHWM"] for r in roll)

print(f"ratio shell / bare: wall {tables['shell_wall'] / tables['bare_wall']:.3f}, "
      f"CPU {tables['shell_cpu'] / tables['bare_cpu']:.3f}, VmHWM {tables['shell_hwm'] / tables['bare_hwm']:.3f}")

print("resident KiB by mapped file, median (the largest, then those of the shell alone):")
shell, bare = tables["shell"], tables["bare"]
for name, kib in shell.most_common(12):
    print(f"  {name:<40} shell {kib:>8.0f}   bare {bare.get(name, 0):>8.0f}")
only = [(name, kib) for name, kib in shell.items() if name not in bare and kib > 0]
print(f"  objects the shell maps and the bare program does not: {len(only)}, "
      f"{sum(k for _, k in only):.0f} KiB resident")
for name, kib in sorted(only, key=lambda item: -item[1])[:15]:
    print(f"    {name:<38} {kib:>8.0f}")

for kind in ("bare", "shell"):
    perf = os.path.join(work, kind + ".perf")
    if not os.path.exists(perf):
        continue
    with open(os.path.join(work, kind + ".pid")) as text:
        pid = text.read().strip()
    report = subprocess.run(["perf", "report", "-i", perf, "--pid", pid, "--sort", "dso", "--stdio", "-q"],
                            capture_output=True, text=True).stdout
    print(f"{kind}: CPU samples of the UI process by library (2000 Hz; perf run):")
    for line in report.splitlines()[:12]:
        print("  " + line.strip())
