#!/usr/bin/env python3
"""table.py OURS.tsv SHIPPED_RESULTS.tsv SHIPPED_CHECKS.tsv [PEER_RESULTS.tsv PEER_CHECKS.tsv]

Prints one Markdown table of the peer benchmark: tool, N, seconds, peak MB, pages, the verdict
of validate.py and, for tarnik, pdfmake's seconds over ours (pdfmake measured in this run when
given, else the median shipped with the peer benchmark). Then the worst and best of those
ratios. OURS.tsv is bench/peers/run's: measure.py's row followed by the verdict."""
import csv
import statistics
import sys


def rows(path):
    with open(path, encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def verdicts(path):
    return {(r["tool"], r["N"]): r["checks"] for r in rows(path)}


def peer_lines(results, checks, label):
    """One line per tool and size: the median of its timed runs."""
    by_key = {}
    for r in results:
        by_key.setdefault((r["tool"], r["N"]), []).append(r)
    lines = []
    for (tool, n), runs in by_key.items():
        secs = [s for s in (number(r["seconds"]) for r in runs) if s is not None]
        mbs = [m for m in (number(r["peak_MB"]) for r in runs) if m is not None]
        lines.append({"tool": f"{tool} ({label})", "peer": tool, "N": n,
                      "seconds": statistics.median(secs) if secs else runs[0]["seconds"],
                      "peak_MB": statistics.median(mbs) if mbs else "-",
                      "pages": runs[0]["pages"], "checks": checks.get((tool, n), "-")})
    return lines


def fmt(value, digits):
    return f"{value:,.{digits}f}" if isinstance(value, float) else str(value)


def main():
    ours = rows(sys.argv[1])
    shipped = peer_lines(rows(sys.argv[2]), verdicts(sys.argv[3]), "shipped")
    measured = peer_lines(rows(sys.argv[4]), verdicts(sys.argv[5]), "this run") if len(sys.argv) > 5 else []
    pdfmake = {}
    for line in shipped + measured:  # this run's figures replace the shipped ones
        if line["peer"] == "pdfmake" and isinstance(line["seconds"], float):
            pdfmake[line["N"]] = (line["seconds"], line["tool"])

    print("| tool | N | seconds | peak MB | pages | validate.py | pdfmake / ours |")
    print("|---|---:|---:|---:|---:|---|---:|")
    ratios = []
    for r in ours:
        secs = number(r["seconds"])
        ratio = "-"
        if secs and r["N"] in pdfmake:
            value = pdfmake[r["N"]][0] / secs
            ratios.append((value, r["N"], r["run"], pdfmake[r["N"]][1]))
            ratio = f"{value:.1f}x (vs {pdfmake[r['N']][1]})"
        print(f"| tarnik (run {r['run']}) | {int(r['N']):,} | {r['seconds']} | {r['peak_MB']} | {r['pages']} "
              f"| {r['checks']} | {ratio} |")
    sizes = {r["N"] for r in ours}
    peers = [line for line in measured + shipped if line["N"] in sizes]
    for line in sorted(peers, key=lambda l: (int(l["N"]), l["tool"])):
        print(f"| {line['tool']} | {int(line['N']):,} | {fmt(line['seconds'], 2)} | {fmt(line['peak_MB'], 0)} "
              f"| {line['pages']} | {line['checks']} | |")
    if ratios:
        worst, best = min(ratios), max(ratios)
        print(f"\nworst ratio {worst[0]:.1f}x (N={int(worst[1]):,}, run {worst[2]}, vs {worst[3]}); "
              f"best {best[0]:.1f}x (N={int(best[1]):,}, run {best[2]}, vs {best[3]})")


if __name__ == "__main__":
    main()
