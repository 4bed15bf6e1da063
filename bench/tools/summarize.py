#!/usr/bin/env python3
"""Summarize raw benchmark lines: median and min-max over repetitions.

  summarize.py RAW.tsv [--scenario NAME] [--format text|json|md] [--notes NOTES.tsv]

RAW.tsv lines: scenario, peer, params, metric, rep, value (tab-separated).
NOTES.tsv lines: scenario, peer, text.
"json" prints one JSON object per (scenario, peer, params) line; "text" a
human table; "md" Markdown tables. Rows whose peer is "direct" or starts with
"direct-" are baselines; gbps rows also get ratio = median / median of the
"direct" row with the same params.
"""
import argparse
import json
import statistics
import sys

# metric -> (column title, digits, "higher"/"lower" is better, or None)
METRICS = {
    "gbps": ("Gbit/s", 2, "higher"),
    "ratio": ("ratio vs direct", 2, None),
    "rps": ("req/s", 0, "higher"),
    "p50_ms": ("p50 ms", 3, None),
    "p99_ms": ("p99 ms", 3, None),
    "cps": ("conn/s", 0, "higher"),
    "cpu_us_per_conn": ("peer CPU us/conn", 0, "lower"),
    "peer_cpu_pct": ("peer CPU %", 0, None),
    "peer_core_pct": ("peer core busy %", 0, None),
    "load_core_pct": ("load core busy %", 0, None),
    "steal_pct": ("steal %", 1, None),
    "peer_core_aes": ("peer core AES GB/s", 2, None),
    "rss_per_conn_kb": ("RSS KiB/conn", 1, "lower"),
    "pss_per_conn_kb": ("PSS KiB/conn", 1, "lower"),
    "idle_rss_kb": ("idle RSS KiB", 0, None),
    "idle_pss_kb": ("idle PSS KiB", 0, None),
    "procs": ("processes", 0, None),
    "ok": ("conns ok", 0, None),
    "errors": ("errors", 0, None),
}
# the metric that decides "best" in each scenario
PRIMARY = {"throughput": "gbps", "tls-throughput": "gbps", "rps": "rps",
           "handshakes": "cps", "memory": "pss_per_conn_kb", "scale": "pss_per_conn_kb"}
SECONDARY = {"handshakes": "cpu_us_per_conn", "memory": "rss_per_conn_kb",
             "scale": "rss_per_conn_kb"}


def is_baseline(peer):
    return peer == "direct" or peer.startswith("direct-")


def load(path, scenario):
    groups = {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 6:
                continue
            sc, peer, params, metric, _rep, value = parts
            if scenario and sc != scenario:
                continue
            try:
                v = float(value)
            except ValueError:
                continue
            g = groups.setdefault((sc, peer, params), {})
            g.setdefault(metric, []).append(v)
    return groups


def stats(values):
    vals = [v for v in values if v == v]  # drop NaN
    if not vals:
        return None
    return {"median": statistics.median(vals), "min": min(vals), "max": max(vals), "n": len(vals)}


def build(groups):
    rows = []
    for (sc, peer, params), metrics in groups.items():
        row = {"scenario": sc, "peer": peer, "params": params, "metrics": {}}
        for m, vals in metrics.items():
            s = stats(vals)
            if s:
                row["metrics"][m] = s
        rows.append(row)
    # ratio vs direct for throughput rows
    direct = {(r["scenario"], r["params"]): r["metrics"].get("gbps") for r in rows if r["peer"] == "direct"}
    for r in rows:
        d = direct.get((r["scenario"], r["params"]))
        g = r["metrics"].get("gbps")
        if d and g and d["median"] > 0:
            r["metrics"]["ratio"] = {"median": g["median"] / d["median"], "min": g["min"] / d["median"],
                                     "max": g["max"] / d["median"], "n": g["n"]}
    return rows


def fmt(v, digits):
    if abs(v) >= 1000 and digits > 0:
        digits = 0
    return f"{v:,.{digits}f}".replace(",", "")


def cell(s, metric):
    digits = METRICS.get(metric, ("", 2, None))[1]
    if s is None:
        return "-"
    if metric == "ratio":
        return fmt(s["median"], digits)
    if s["n"] == 1 or s["min"] == s["max"]:
        return fmt(s["median"], digits)
    return f"{fmt(s['median'], digits)} [{fmt(s['min'], digits)}-{fmt(s['max'], digits)}]"


def metric_order(rows):
    seen = []
    for r in rows:
        for m in r["metrics"]:
            if m not in seen:
                seen.append(m)
    known = [m for m in METRICS if m in seen]
    return known + [m for m in seen if m not in METRICS]


def best_lines(rows):
    out = []
    by = {}
    for r in rows:
        by.setdefault((r["scenario"], r["params"]), []).append(r)
    for (sc, params), rs in by.items():
        for metric in (PRIMARY.get(sc), SECONDARY.get(sc)):
            if not metric:
                continue
            cand = [r for r in rs if not is_baseline(r["peer"]) and metric in r["metrics"]]
            if not cand:
                continue
            hi = METRICS[metric][2] == "higher"
            cand.sort(key=lambda r: r["metrics"][metric]["median"], reverse=hi)
            b = cand[0]
            txt = f"best {sc} {params} by {METRICS[metric][0]}: {b['peer']} ({cell(b['metrics'][metric], metric)})"
            if len(cand) > 1:
                s = cand[1]
                txt += f"; next {s['peer']} ({cell(s['metrics'][metric], metric)})"
            out.append(txt)
    return out


def table(rows, md):
    out = []
    by_sc = {}
    for r in rows:
        by_sc.setdefault(r["scenario"], []).append(r)
    for sc, rs in by_sc.items():
        ms = metric_order(rs)
        head = ["peer", "params"] + [METRICS.get(m, (m,))[0] for m in ms]
        body = [[r["peer"], r["params"]] + [cell(r["metrics"].get(m), m) for m in ms] for r in rs]
        if md:
            out.append(f"### {sc}\n")
            out.append("| " + " | ".join(head) + " |")
            out.append("|" + "|".join("---" for _ in head) + "|")
            for b in body:
                out.append("| " + " | ".join(b) + " |")
            out.append("")
            for line in best_lines(rs):
                out.append(f"- {line}")
            out.append("")
        else:
            w = [max(len(x[i]) for x in [head] + body) for i in range(len(head))]
            out.append(f"== {sc} (median [min-max] over repetitions)")
            out.append("  ".join(h.ljust(w[i]) for i, h in enumerate(head)))
            for b in body:
                out.append("  ".join(c.ljust(w[i]) for i, c in enumerate(b)))
            out.extend(best_lines(rs))
            out.append("")
    return "\n".join(out)


def notes(path, scenario):
    out = []
    if not path:
        return out
    try:
        with open(path) as f:
            for line in f:
                p = line.rstrip("\n").split("\t")
                if len(p) == 3 and (not scenario or p[0] == scenario) and p not in out:
                    out.append(p)
    except OSError:
        pass
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("raw")
    ap.add_argument("--scenario")
    ap.add_argument("--format", default="text", choices=["text", "json", "md"])
    ap.add_argument("--notes")
    a = ap.parse_args()
    rows = build(load(a.raw, a.scenario))
    ns = notes(a.notes, a.scenario)
    if a.format == "json":
        for r in rows:
            obj = {"scenario": r["scenario"], "peer": r["peer"], "params": r["params"]}
            for m, s in r["metrics"].items():
                obj[m] = {k: round(v, 4) for k, v in s.items()}
            print(json.dumps(obj))
        return
    md = a.format == "md"
    print(table(rows, md))
    for sc, peer, text in ns:
        print(f"{'- ' if md else ''}note [{sc}] {peer}: {text}")
    if ns and md:
        print()


if __name__ == "__main__":
    sys.exit(main())
