#!/usr/bin/env python3
"""Turns the raw results of scripts/bench into the performance report.

usage: report.py RESULTS [--update DOC]

Reads RESULTS/*.json, memory.tsv and env.txt; writes RESULTS/report.md and
RESULTS/state_store.dat (the plot's data). With --update DOC, the part of
DOC between the two bench:figures markers is replaced by the report, so
that the prose around it stays as written.

Every comparison is a ratio of medians, with a 95 % bootstrap interval:
the machine is shared and noisy, so absolute times move from run to run
while the ratios of commands run in alternating rounds hold better.
"""

import glob
import json
import math
import os
import random
import sys

BEGIN = "<!-- bench:figures:begin -->"
END = "<!-- bench:figures:end -->"

# The targets, in the units the report uses.
X509_OVER_KEY_MS = 15
X509_TO_PIPELINE = 0.6
HOST_TO_CURL = 0.6
HELP_MS = 2
X509_RSS_MIB = 12
STORE_100K_MS = 100
GAP_TOLERANCE_MS = 20
DEADLINE_TOLERANCE_MS = 20


def median(values):
    v = sorted(values)
    n = len(v)
    if n == 0:
        return float("nan")
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def quantile(values, q):
    v = sorted(values)
    if not v:
        return float("nan")
    pos = (len(v) - 1) * q
    low, high = math.floor(pos), math.ceil(pos)
    return v[low] + (v[high] - v[low]) * (pos - low)


def bootstrap(a, b, statistic, rounds=2000):
    """95 % interval of statistic(median(a), median(b)) by resampling."""
    rng = random.Random(1)
    values = []
    for _ in range(rounds):
        ra = [rng.choice(a) for _ in a]
        rb = [rng.choice(b) for _ in b]
        values.append(statistic(median(ra), median(rb)))
    return quantile(values, 0.025), quantile(values, 0.975)


def load_rounds(results, name):
    """Times in ms per command label, pooled over the rounds."""
    times = {}
    order = []
    for path in sorted(glob.glob(os.path.join(results, name + ".r*.json"))):
        with open(path) as f:
            for entry in json.load(f)["results"]:
                label = entry["command"]
                if label not in times:
                    times[label] = []
                    order.append(label)
                times[label].extend(t * 1000 for t in entry["times"])
    return {label: times[label] for label in sorted(order, key=first_seen(results, name))}


def first_seen(results, name):
    """Orders labels as the first round listed them."""
    path = os.path.join(results, name + ".r1.json")
    with open(path) as f:
        labels = [e["command"] for e in json.load(f)["results"]]
    return lambda label: labels.index(label) if label in labels else len(labels)


def ms(value):
    if value != value:
        return "–"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def verdict(ok):
    return "**met**" if ok else "**not met**"


def timing_table(times, reference=None):
    head = "| command | runs | median ms | p10 – p90 ms | min – max ms |"
    rule = "|---|---:|---:|---:|---:|"
    if reference:
        head += f" × {reference} |"
        rule += "---:|"
    lines = [head, rule]
    for label, t in times.items():
        row = (
            f"| {label} | {len(t)} | {ms(median(t))} | {ms(quantile(t, 0.1))} – "
            f"{ms(quantile(t, 0.9))} | {ms(min(t))} – {ms(max(t))} |"
        )
        if reference:
            row += f" {median(t) / median(times[reference]):.2f} |"
        lines.append(row)
    return lines


def ratio_line(times, a, b):
    ta, tb = times[a], times[b]
    r = median(ta) / median(tb)
    low, high = bootstrap(ta, tb, lambda x, y: x / y)
    return r, f"{a} / {b}: **{r:.2f}** (95 % interval {low:.2f} – {high:.2f})"


def difference_line(times, a, b):
    ta, tb = times[a], times[b]
    d = median(ta) - median(tb)
    low, high = bootstrap(ta, tb, lambda x, y: x - y)
    return d, f"{a} − {b}: **{ms(d)} ms** (95 % interval {ms(low)} – {ms(high)} ms)"


def read_env(results):
    env = {}
    with open(os.path.join(results, "env.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = value
    return env


def read_memory(results):
    samples = {}
    with open(os.path.join(results, "memory.tsv")) as f:
        for line in f:
            label, kib = line.rstrip("\n").split("\t")
            if kib.isdigit():
                samples.setdefault(label, []).append(int(kib) / 1024)
    return samples


def read_store(results):
    """{benchmark: {users: (ms, file bytes)}} from Google Benchmark's JSON."""
    with open(os.path.join(results, "state_store.json")) as f:
        data = json.load(f)
    figures = {}
    for entry in data["benchmarks"]:
        aggregate = entry.get("aggregate_name")
        if aggregate not in (None, "median"):
            continue
        name, users = entry["run_name"].split("/")[:2]
        unit = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1000}[entry["time_unit"]]
        figures.setdefault(name[3:], {})[int(users)] = (
            entry["real_time"] * unit,
            int(entry.get("file_bytes", 0)),
        )
    return figures, data.get("context", {})


def slope(store, a, b):
    """Growth exponent from a to b users of the cost beyond the fixed cost
    of the smallest file (fsync, opening files), which would flatten it."""
    fixed = store[min(store)][0]
    return math.log((store[b][0] - fixed) / (store[a][0] - fixed)) / math.log(b / a)


def write_plot_data(results, store):
    names = ["LoadSave", "Load", "Save", "DecodeState", "EncodeState"]
    with open(os.path.join(results, "state_store.dat"), "w") as f:
        f.write("# users " + " ".join(names) + " (ms, median)\n")
        for users in sorted(store["LoadSave"]):
            f.write(f"{users} " + " ".join(f"{store[n][users][0]:.4f}" for n in names) + "\n")


def read_server(results):
    samples = {}
    with open(os.path.join(results, "server.tsv")) as f:
        for line in f:
            call, value = line.rstrip("\n").split("\t")
            samples.setdefault(call, []).append(float(value))
    return samples


def section_server(server):
    out = [
        "### 0. The server's own time per call",
        "",
        "curl's time to the answer's first byte less its time to the request being sent: "
        "calderwyn-local's work, which both sides of every comparison below pay alike.",
        "",
        "| call | runs | median ms | min – max ms |",
        "|---|---:|---:|---:|",
    ]
    for call, v in server.items():
        out.append(f"| {call} | {len(v)} | {ms(median(v))} | {ms(min(v))} – {ms(max(v))} |")
    return out


def without_server(times, a, b, server_ms, what):
    ca, cb = median(times[a]) - server_ms, median(times[b]) - server_ms
    return (
        f"Less the server's own {ms(server_ms)} ms ({what}), {a} takes {ms(ca)} ms and "
        f"{b} {ms(cb)} ms: **{ca / cb:.2f}**."
    )


def section_host(times, server, targets):
    out = ["### 1. `vantrix host` against two `curl` calls", ""]
    out += timing_table(times)
    r, line = ratio_line(times, "vantrix host", "curl: login + registration")
    served = median(server["login"]) + median(server["registration"])
    out += ["", line + "  ",
            without_server(times, "vantrix host", "curl: login + registration", served,
                           "login and registration")]
    targets.append(
        (f"host ≤ {HOST_TO_CURL} × the two curl calls", f"{r:.2f} ×", r <= HOST_TO_CURL)
    )
    return out


def section_x509(times, server, targets):
    out = ["### 2. `vantrix x509` against the shell pipeline and key generation", ""]
    out += timing_table(times)
    r, rline = ratio_line(times, "vantrix x509", "shell pipeline")
    d, dline = difference_line(times, "vantrix x509", "openssl genpkey")
    _, pline = difference_line(times, "shell pipeline", "openssl genpkey")
    key = times["openssl genpkey"]
    served = sum(median(server[c]) for c in ("login", "signing", "revocation"))
    out += [
        "",
        rline + "  ",
        dline + "  ",
        pline + "  ",
        f"Less the server's own {ms(served)} ms (login, signing, revocation), vantrix's "
        f"overhead beyond key generation is **{ms(d - served)} ms** and the pipeline's "
        f"{ms(median(times['shell pipeline']) - median(key) - served)} ms.",
        "",
        f"Key generation alone spreads from {ms(min(key))} to {ms(max(key))} ms "
        f"(p10 {ms(quantile(key, 0.1))}, p90 {ms(quantile(key, 0.9))} ms) over {len(key)} keys.",
    ]
    targets.append(
        (f"x509 overhead beyond key generation ≤ {X509_OVER_KEY_MS} ms", f"{ms(d)} ms",
         d <= X509_OVER_KEY_MS)
    )
    targets.append(
        (f"x509 ≤ {X509_TO_PIPELINE} × the shell pipeline", f"{r:.2f} ×", r <= X509_TO_PIPELINE)
    )
    return out


def section_startup(times, env, targets):
    out = ["### 3. Start-up", ""]
    out += timing_table(times, reference="/bin/true")
    out += [
        "",
        f"Shared objects loaded (ldd): vantrix {env.get('vantrix_libs')}, "
        f"libstdc++ + libcrypto floor {env.get('floor_crypto_libs')}, "
        f"with libcurl {env.get('floor_curl_libs')}.",
    ]
    h = median(times["vantrix --help"])
    targets.append((f"`vantrix --help` < {HELP_MS} ms median", f"{ms(h)} ms", h < HELP_MS))
    return out


def section_memory(samples, targets):
    out = ["### 4. Peak memory (maximum resident set)", ""]
    out += ["| command | runs | median MiB | max MiB |", "|---|---:|---:|---:|"]
    for label, v in samples.items():
        out.append(f"| {label} | {len(v)} | {median(v):.1f} | {max(v):.1f} |")
    worst = max(samples["vantrix x509"])
    targets.append(
        (f"peak memory of an x509 run < {X509_RSS_MIB} MiB", f"{worst:.1f} MiB (largest run)",
         worst < X509_RSS_MIB)
    )
    return out


def section_store(store, context, big, targets):
    out = ["### 5. The state store as it grows", ""]
    out += [
        "Median real time of one Load, one change and one Save (what an x509 run does), and of "
        "each half; Decode and Encode are the JSON alone, in memory.",
        "",
        "| users | file | Load + Save ms | Load ms | Save ms | Decode ms | Encode ms | "
        "Load + Save µs per user |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for users in sorted(store["LoadSave"]):
        t, size = store["LoadSave"][users]
        row = [f"{users:,}".replace(",", " "), human_size(size), ms(t)]
        row += [ms(store[n][users][0]) for n in ("Load", "Save", "DecodeState", "EncodeState")]
        row.append(f"{t * 1000 / users:.2f}")
        out.append("| " + " | ".join(row) + " |")
    s1 = slope(store["LoadSave"], 1000, 100000)
    s2 = slope(store["LoadSave"], 100000, 1000000)
    out += [
        "",
        f"Growth exponent of Load + Save beyond its fixed cost (the 10-user figure, mostly "
        f"fsync), 1 meaning linear: {s1:.2f} from 1 000 to 100 000 users, {s2:.2f} from "
        f"100 000 to 1 000 000.",
        "Google Benchmark "
        f"{context.get('library_build_type', '?')} library build; "
        f"{context.get('num_cpus', '?')} CPUs; state files in a temporary directory on the "
        "machine's disk, so Save's two fsync calls are included.",
        "",
        "![State store cost against size](state-store-scaling.png)",
        "",
        "An x509 run against a state file of 100 000 users, against one of a single user:",
        "",
    ]
    out += timing_table(big)
    d, line = difference_line(
        big, "vantrix x509, 100 000-user state", "vantrix x509, 1-user state"
    )
    out += ["", line]
    linear = max(s1, s2) <= 1.15
    targets.append(("state store linear in its size", f"exponent {s1:.2f}, {s2:.2f}", linear))
    t100k = store["LoadSave"][100000][0]
    targets.append(
        (f"100 000 users loaded and saved < {STORE_100K_MS} ms", f"{ms(t100k)} ms",
         t100k < STORE_100K_MS)
    )
    return out


def human_size(size):
    for unit in ("B", "KB", "MB", "GB"):
        if size < 1000:
            return f"{size:.0f} {unit}" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1000
    return f"{size:.1f} TB"


def section_cadence(cadence, targets):
    pause, deadline = cadence["pause_ms"], cadence["deadline_ms"]
    out = [
        "### 6. Retry cadence and deadlines",
        "",
        f"In-process, real libcurl transport, retry pause {pause} ms, `HTTP_OP_TIMEOUT` shortened "
        f"to {deadline} ms. Gap: end of a refused attempt to the start of the next; lateness: "
        "return of the call less its deadline.",
        "",
        "| refused by | gaps | gap median ms | gap min – max ms | within 20 ms of 1 s | "
        "lateness median ms | lateness min – max ms | call ended with |",
        "|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    all_gaps, all_late = [], []
    for s in cadence["scenarios"]:
        g, late = s["gaps_ms"], s["late_ms"]
        all_gaps += g
        all_late += late
        within = sum(abs(x - pause) <= GAP_TOLERANCE_MS for x in g)
        out.append(
            f"| {s['name']} | {len(g)} | {ms(median(g))} | {ms(min(g))} – {ms(max(g))} | "
            f"{within} of {len(g)} | {ms(median(late))} | {ms(min(late))} – {ms(max(late))} | "
            f"{s['ended']} |"
        )
    worst_gap = max(abs(x - pause) for x in all_gaps)
    targets.append(
        (f"retry gaps within {GAP_TOLERANCE_MS} ms of 1 s",
         f"median {ms(median(all_gaps))} ms, worst {ms(worst_gap)} ms off",
         worst_gap <= GAP_TOLERANCE_MS)
    )
    targets.append(
        (f"deadline returns within {DEADLINE_TOLERANCE_MS} ms",
         f"median {ms(median(all_late))} ms late, worst {ms(max(all_late))} ms",
         max(all_late) <= DEADLINE_TOLERANCE_MS and min(all_late) >= -1)
    )
    return out


def build_report(results):
    env = read_env(results)
    targets = []
    sections = []
    server = read_server(results)
    sections += section_server(server) + [""]
    sections += section_host(load_rounds(results, "host"), server, targets) + [""]
    sections += section_x509(load_rounds(results, "x509"), server, targets) + [""]
    sections += section_startup(load_rounds(results, "startup"), env, targets) + [""]
    sections += section_memory(read_memory(results), targets) + [""]
    store, context = read_store(results)
    write_plot_data(results, store)
    sections += section_store(store, context, load_rounds(results, "bigstate"), targets) + [""]
    with open(os.path.join(results, "cadence.json")) as f:
        sections += section_cadence(json.load(f), targets)

    head = [
        f"Run of {env.get('date')} at commit {env.get('commit')}"
        + (" (quick run: few samples)" if env.get("quick") == "1" else "")
        + f"; {env.get('cores')} cores ({env.get('cpu')}), shared; load average "
        f"{env.get('load_start')} at the start, {env.get('load_end')} at the end; "
        f"{env.get('openssl')}, {env.get('curl')}, {env.get('hyperfine')}, {env.get('compiler')}.",
        "",
        "| target | measured | |",
        "|---|---|---|",
    ]
    head += [f"| {name} | {value} | {verdict(ok)} |" for name, value, ok in targets]
    return "\n".join(head + [""] + sections) + "\n"


def update_doc(path, report):
    with open(path) as f:
        text = f.read()
    begin, end = text.find(BEGIN), text.find(END)
    if begin < 0 or end < begin:
        sys.exit(f"{path}: the markers {BEGIN} and {END} are missing")
    text = text[: begin + len(BEGIN)] + "\n" + report + text[end:]
    with open(path, "w") as f:
        f.write(text)


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--update"):
        sys.exit(__doc__)
    results = args[0]
    report = build_report(results)
    with open(os.path.join(results, "report.md"), "w") as f:
        f.write(report)
    if len(args) == 3:
        update_doc(args[2], report)


if __name__ == "__main__":
    main()
