#!/usr/bin/env bash
# Every effect on both result paths, the base filter alone and the blur of
# one channel, at one thread and at all threads, printed as a markdown table
# of milliseconds and copies (one memcpy of the 4K frame, measured in the
# same iterations), with each row's speed-up and its time over one memcpy
# spread on all threads.
#
#   bench/engine_table.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR is a Release build configured with -DTAMSEL_BUILD_BENCH=ON
# (default build/bench); REPETITIONS per row, 5 by default (medians).
set -euo pipefail
build=${1:-build/bench}
repetitions=${2:-5}
threads=$(nproc)
python=/usr/bin/python3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # program filter threads
  TAMSEL_THREADS=$3 "$build/bin/$1" --benchmark_filter="$2" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$1-$3.json" --benchmark_out_format=json >/dev/null
}

for t in 1 "$threads"; do
  run blur_bench 'Blur/channels:1/sigma:(2\.5|10\.|40\.)' "$t"
  run glow_effects_bench 'Memcpy|BaseFilterOnly|(Outer|Inner)Glow/(Image|HostBitmap)' "$t"
  run shadow_effects_bench 'Memcpy|(DropShadow|InnerShadow|Reflection)/' "$t"
  run highlight_effects_bench 'Memcpy|(Glass|Plastic|Shine)/default/' "$t"
done

"$python" - "$out" "$threads" <<'PY'
import json, os, re, subprocess, sys, datetime
folder, threads = sys.argv[1], int(sys.argv[2])

def medians(program, t):
    with open(os.path.join(folder, f"{program}-{t}.json")) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/(manual|real)_time$", "", b["run_name"])
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        rows[name] = (b["real_time"] * scale, b.get("copies"))
    return rows

programs = ["blur_bench", "glow_effects_bench", "shadow_effects_bench", "highlight_effects_bench"]
one = {p: medians(p, 1) for p in programs}
many = {p: medians(p, threads) for p in programs}
wide_copy = [many[p][f"Memcpy/threads:{threads}"][0] for p in programs[1:] if f"Memcpy/threads:{threads}" in many[p]]
single_copy = [one[p]["Memcpy"][0] for p in programs[1:] if "Memcpy" in one[p]]

rows = [("Blur of one channel, σ 2.5", "blur_bench", "Blur/channels:1/sigma:2.500000"),
        ("Blur of one channel, σ 10", "blur_bench", "Blur/channels:1/sigma:10.000000"),
        ("Blur of one channel, σ 40", "blur_bench", "Blur/channels:1/sigma:40.000000")]
for path, label in (("Image", "image"), ("HostBitmap", "host bitmap")):
    rows.append((f"Base filter alone, {label}", "glow_effects_bench", f"BaseFilterOnly/{path}"))
for effect in ("DropShadow", "InnerShadow", "Reflection"):
    for path, label in (("image", "image"), ("bitmap", "host bitmap")):
        rows.append((f"{effect}, {label}", "shadow_effects_bench", f"{effect}/{path}"))
for glow in ("OuterGlow", "InnerGlow"):
    for size in ("default", "size40"):
        for path, label in (("Image", "image"), ("HostBitmap", "host bitmap")):
            rows.append((f"{glow} {size}, {label}", "glow_effects_bench", f"{glow}/{path}/{size}"))
for effect in ("Glass", "Plastic", "Shine"):
    for path, label in (("Image", "image"), ("HostBitmap", "host bitmap")):
        rows.append((f"{effect}, {label}", "highlight_effects_bench", f"{effect}/default/{path}"))

cpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
field = lambda key: next((l.split(":", 1)[1].strip() for l in cpu.splitlines() if l.startswith(key + ":")), "?")
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
print(f"{datetime.date.today()}, commit {commit}; CPU {field('Model name')} (family {field('CPU family')}, "
      f"model {field('Model')}), {threads} threads; one memcpy of the frame {min(single_copy):.2f}–{max(single_copy):.2f} ms, "
      f"on {threads} threads {min(wide_copy):.2f}–{max(wide_copy):.2f} ms")
print()
print(f"| row | 1 thread: ms (copies) | {threads} threads: ms (copies) | speed-up | {threads} threads over a {threads}-thread memcpy |")
print("|---|---|---|---|---|")
wide = sum(wide_copy) / len(wide_copy)
for title, program, name in rows:
    if name not in one[program] or name not in many[program]:
        continue
    (ms1, c1), (msn, cn) = one[program][name], many[program][name]
    fmt = lambda ms, c: f"{ms:.1f} ({c:.1f})" if c is not None else f"{ms:.1f}"
    print(f"| {title} | {fmt(ms1, c1)} | {fmt(msn, cn)} | {ms1 / msn:.1f}× | {msn / wide:.1f} |")
PY
