#!/usr/bin/env python3
"""Turns tav_bench's JSON output into the comparison table.

    report.py bench.json

Columns: megapixels per second of this library and of OpenCV on the same pixels, their ratio
(above 1: this library is faster), and this library's time as a multiple of the time memcpy
takes to copy the same number of bytes (the bandwidth roofline)."""
import json
import sys


def main(path):
    with open(path) as f:
        run = json.load(f)
    rate = {}  # (operation, type) -> {implementation: megapixels per second}
    time = {}  # (operation, type) -> {implementation: milliseconds}
    order = []
    for b in run["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        parts = name.split("/")
        if len(parts) < 3:
            continue
        key, implementation = ("/".join(parts[:-2]), parts[-2]), parts[-1]
        if key not in rate:
            rate[key], time[key] = {}, {}
            order.append(key)
        rate[key][implementation] = b.get("items_per_second", 0) / 1e6
        time[key][implementation] = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b["time_unit"]]

    context = run.get("context", {})
    print(f"Machine: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"picture {context.get('picture', '?')}, {context.get('date', '')}")
    print()
    print("| operation | pixel type | tav MP/s | OpenCV MP/s | tav / OpenCV | tav time / memcpy time |")
    print("|---|---|---:|---:|---:|---:|")
    for key in order:
        operation, pixel_type = key
        if operation == "Memcpy":
            continue
        r, t = rate[key], time[key]
        memcpy = time.get(("Memcpy", pixel_type), {}).get("memcpy")
        for implementation in sorted(i for i in r if i != "opencv"):
            label = operation if implementation == "tav" else f"{operation} ({implementation})"
            ours = r[implementation]
            peer = r.get("opencv")
            ratio = f"{ours / peer:.2f}" if peer else "—"
            roof = f"{t[implementation] / memcpy:.2f}" if memcpy else "—"
            print(f"| {label} | {pixel_type} | {ours:.0f} | {peer:.0f} | {ratio} | {roof} |" if peer else
                  f"| {label} | {pixel_type} | {ours:.0f} | — | — | {roof} |")
    # Region rows by region size, operation and pixel type (a run may interleave them).
    def region_order(key):
        size, _, operation = key[0][len("Region"):].partition(" ")
        return (int(size) if size.isdigit() else 0, operation, key[1])

    regions = sorted((key for key in order if key[0].startswith("Region")), key=region_order)
    if regions:
        print()
        print("| region, operation | pixel type | tav µs a call | OpenCV µs a call | tav / OpenCV |")
        print("|---|---|---:|---:|---:|")
        for key in regions:
            ours, peer = time[key].get("tav"), time[key].get("opencv")
            if ours is None:
                continue
            ratio = f"{peer / ours:.2f}" if peer else "—"
            peer_text = f"{peer * 1000:.2f}" if peer else "—"
            print(f"| {key[0]} | {key[1]} | {ours * 1000:.2f} | {peer_text} | {ratio} |")
    print()
    print("| memcpy of a picture's bytes | MP/s |")
    print("|---|---:|")
    for key in order:
        if key[0] == "Memcpy":
            print(f"| {key[1]} | {rate[key]['memcpy']:.0f} |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
