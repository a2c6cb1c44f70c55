#!/usr/bin/env python3
"""Reads the JSON files the benchmark programs wrote (one per program, named
<program>.json, in the directory given) and prints one Markdown table: our
median, the peer's median from the same run, the ratio and the target.

Every row is listed below by hand, so a renamed benchmark shows up as a
"missing" row instead of silently vanishing. Times are CPU time (the machine
is shared), except for vdxmon whose figures are wall time of whole runs.

Row kinds:
  ratio   ours / peer, met when <= limit
  diff    ours - peer in ns, met when <= limit
  abs     ours alone, met when <= limit (unit as written by the program)
  info    ratio shown, no target
  growth  large case / small case of our own operation, shown next to the
          ratio of the work (limit is a pair: work ratio, target); the
          columns "ours" and "peer" then hold the large and the small case

Rows whose benchmark only runs with VDX_BENCH_LARGE=1 say so when missing.
"""
import json
import os
import platform
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (program, operation, ours, peer, kind, limit)
ROWS = [
    ("kvdus_bench", "kvdusslStrlen, ASCII 4 KiB", "BM_strlen_ours/0", "BM_strlen_peer/0", "ratio", 1.2),
    ("kvdus_bench", "kvdusslStrlen, mixed UTF-8 4 KiB", "BM_strlen_ours/1", "BM_strlen_peer/1", "ratio", 1.2),
    ("kvdus_bench", "kvdusstStrChr, ASCII", "BM_strchr_ours/0", "BM_strchr_peer/0", "ratio", 1.2),
    ("kvdus_bench", "kvdusstStrChr, mixed UTF-8", "BM_strchr_ours/1", "BM_strchr_peer/1", "ratio", 1.2),
    ("kvdus_bench", "kvdusstStrStr, ASCII", "BM_strstr_ours/0", "BM_strstr_peer/0", "ratio", 1.2),
    ("kvdus_bench", "kvdusstStrStr, mixed UTF-8", "BM_strstr_ours/1", "BM_strstr_peer/1", "ratio", 1.2),
    ("kvdus_bench", "kvdusicStrcasecmp, ASCII 1 KiB equal", "BM_strcasecmp_ours/0", "BM_strcasecmp_peer/0", "ratio", 1.2),
    ("kvdus_bench", "kvdusicStrcasecmp, ASCII 1 KiB other case", "BM_strcasecmp_ours/1", "BM_strcasecmp_peer/1", "ratio", 1.2),
    ("kvdus_bench", "kvdusicStrcasecmp, mixed UTF-8 4 KiB equal", "BM_strcasecmp_ours/2", "BM_strcasecmp_peer/2", "ratio", 1.2),
    ("kvduu_conv_bench", "kvduucoConvertOutput UTF-8 -> ISO-8859-1, 1 MiB vs iconv", "BM_OutputUtf8ToLatin1", "BM_IconvUtf8ToLatin1", "ratio", 1.0),
    ("kvduu_conv_bench", "kvduuciConvertInput ISO-8859-1 -> UTF-8, 1 MiB vs iconv", "BM_InputLatin1ToUtf8", "BM_IconvLatin1ToUtf8", "ratio", 1.0),
    ("kvduf_log_bench", "kvdufpFLog suppressed vs empty call (ns apart)", "BM_SuppressedLog", "BM_EmptyCall", "diff", 2.0),
    ("kvduf_log_bench", "kvdufpFLog enabled vs fprintf+fflush", "BM_LogLineToFile", "BM_FprintfFflush", "info", None),
    ("kvduf_log_bench", "log line, 1 thread vs fprintf+fflush under a mutex", "BM_LogLineThreads/threads:1", "BM_FprintfFflushMutexThreads/threads:1", "info", None),
    ("kvduf_log_bench", "log line, 2 threads pinned vs fprintf+fflush under a mutex", "BM_LogLineThreads/threads:2", "BM_FprintfFflushMutexThreads/threads:2", "info", None),
    ("kvduf_log_bench", "log line, 8 threads pinned vs fprintf+fflush under a mutex", "BM_LogLineThreads/threads:8", "BM_FprintfFflushMutexThreads/threads:8", "info", None),
    ("kvduf_log_bench", "growth: per log line, 8 threads / 1 thread (ours)", "BM_LogLineThreads/threads:8", "BM_LogLineThreads/threads:1", "growth", (1, 2.0)),
    ("kvduf_log_bench", "growth: per line, 8 threads / 1 thread (peer)", "BM_FprintfFflushMutexThreads/threads:8", "BM_FprintfFflushMutexThreads/threads:1", "growth", (1, None)),
    ("kvduu_match_bench", "kvduurmExpressionMatch typical (8 pairs) vs fnmatch", "BM_MatchTypical", "BM_FnmatchTypical", "ratio", 1.0),
    ("kvduu_match_bench", "kvduurmExpressionMatch pathological, 40 a's", "BM_MatchPathological/40", "BM_FnmatchPathological/40", "info", None),
    ("kvduu_match_bench", "kvduurmExpressionMatch pathological, 200 a's", "BM_MatchPathological/200", "BM_FnmatchPathological/200", "info", None),
    ("kvduu_match_bench", "pathological growth, ours 200 a's / ours 40 a's (linear: <= 5)", "BM_MatchPathological/200", "BM_MatchPathological/40", "ratio", 5.0),
    ("kvduu_ldif_bench", "kvduuReadLdifEntry 50 MB vs fgets splitter", "BM_ReadLdifEntry/50", "BM_FgetsSplitter/50", "ratio", 1.0),
    ("kvduu_ldif_bench", "kvduuReadLdifEntry 500 MB vs fgets splitter", "BM_ReadLdifEntry/500", "BM_FgetsSplitter/500", "ratio", 1.0),
    ("kvduu_ldif_bench", "growth: kvduuReadLdifEntry 500 MB / 50 MB", "BM_ReadLdifEntry/500", "BM_ReadLdifEntry/50", "growth", (10, 11.0)),
    ("kvdup_lock_bench", "kvdupxsShare+kvdupxuUnlock vs pthread_rwlock (writer-pref.)", "BM_ReadOurs/threads:1", "BM_ReadPthread/threads:1", "ratio", 1.0),
    ("kvdup_lock_bench", "kvdupxxExclusive+kvdupxuUnlock vs pthread_rwlock", "BM_WriteOurs/threads:1", "BM_WritePthread/threads:1", "ratio", 1.0),
    ("kvdup_lock_bench", "read lock vs std::shared_mutex", "BM_ReadOurs/threads:1", "BM_ReadSharedMutex/threads:1", "info", None),
    ("kvdup_lock_bench", "write lock vs std::shared_mutex", "BM_WriteOurs/threads:1", "BM_WriteSharedMutex/threads:1", "info", None),
    ("kvdup_lock_bench", "read lock, 2 threads vs pthread_rwlock", "BM_ReadOurs/threads:2", "BM_ReadPthread/threads:2", "info", None),
    ("kvdup_lock_bench", "write lock, 2 threads vs pthread_rwlock", "BM_WriteOurs/threads:2", "BM_WritePthread/threads:2", "info", None),
    ("kvdup_lock_bench", "2 threads, 90 % reads and 10 % writes, vs pthread_rwlock", "BM_Mixed90Ours/threads:2", "BM_Mixed90Pthread/threads:2", "ratio", 1.0),
    ("kvduu_ident_bench", "kvduunidNewGlobalID vs uuid_generate+unparse", "BM_NewGlobalID", "BM_LibuuidGenerateUnparse", "ratio", 1.0),
    ("kvduu_ident_bench", "kvduudidDCECompliantGuid vs uuid_generate+unparse", "BM_DCECompliantGuid", "BM_LibuuidGenerateUnparse", "ratio", 1.0),
    ("kvduu_ident_bench", "kvduudidDCECompliantGuid vs uuid_generate_random+unparse", "BM_DCECompliantGuid", "BM_LibuuidRandomUnparse", "info", None),
    ("kvduu_ident_bench", "kvduunidNewGlobalID, 4 threads pinned vs uuid_generate+unparse", "BM_NewGlobalIDThreads/threads:4", "BM_LibuuidGenerateUnparseThreads/threads:4", "ratio", 1.0),
    ("kvduu_ident_bench", "kvduudidDCECompliantGuid, 4 threads pinned vs uuid_generate+unparse", "BM_DCECompliantGuidThreads/threads:4", "BM_LibuuidGenerateUnparseThreads/threads:4", "ratio", 1.0),
    ("kvduu_ident_bench", "growth: kvduunidNewGlobalID per id, 4 threads / 1 thread", "BM_NewGlobalIDThreads/threads:4", "BM_NewGlobalIDThreads/threads:1", "growth", (1, 2.0)),
    ("kvduu_ident_bench", "growth: kvduudidDCECompliantGuid per id, 4 threads / 1 thread", "BM_DCECompliantGuidThreads/threads:4", "BM_DCECompliantGuidThreads/threads:1", "growth", (1, 2.0)),
    ("crypt_bench", "jrvgcrc vs crypt_r(3), same passwords and salts", "BM_CryptOurs", "BM_CryptSystem", "ratio", 1.0),
    ("base64_bench", "jrvb64e 4 KiB vs Nettle", "BM_EncodeOurs", "BM_EncodeNettle", "ratio", 1.0),
    ("base64_bench", "jrvb64d 4 KiB vs Nettle", "BM_DecodeOurs", "BM_DecodeNettle", "ratio", 1.0),
    ("rt_core_bench", "rt_fmt_print identifier vs snprintf", "BM_FmtIdentifierOurs", "BM_FmtIdentifierSnprintf", "info", None),
    ("rt_core_bench", "rt_fmt_print log line vs snprintf", "BM_FmtLogLineOurs", "BM_FmtLogLineSnprintf", "info", None),
    ("mem_bench", "kvdummMalloc+kvdumfFree 64 B vs malloc+free", "BM_KvduMalloc64", "BM_Malloc64/threads:1", "ratio", 1.5),
    ("mem_bench", "rt_mem_alloc+free 64 B vs malloc+free", "BM_RtMemAlloc64/threads:1", "BM_Malloc64/threads:1", "ratio", 1.5),
    ("mem_bench", "rt_mem_alloc+free 64 B, 2 threads pinned vs malloc+free", "BM_RtMemAlloc64/threads:2", "BM_Malloc64/threads:2", "ratio", 1.5),
    ("mem_bench", "growth: rt_mem_alloc+free per pair, 2 threads / 1 thread", "BM_RtMemAlloc64/threads:2", "BM_RtMemAlloc64/threads:1", "growth", (1, 1.3)),
    ("kvdu_init_bench", "kvduinit + kvdushut", "BM_InitShut", None, "abs", None),
    ("vdxmon_bench", "vdxmon start, service exists (ms)", "vdxmon/start_existing", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon start, creating it, beyond the 2 s wait (ms)", "vdxmon/create_start_beyond_wait", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon stop (ms)", "vdxmon/stop", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon remove (ms)", "vdxmon/remove", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon peak resident memory (MiB)", "vdxmon/peak_rss", None, "abs", 10.0),
    ("vdxmon_bench", "vdxmon start beside 10 other services (ms)", "vdxmon/start_beside/10", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon start beside 1,000 other services (ms)", "vdxmon/start_beside/1000", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon start beside 10,000 other services (ms)", "vdxmon/start_beside/10000", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon stop beside 10 other services (ms)", "vdxmon/stop_beside/10", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon stop beside 1,000 other services (ms)", "vdxmon/stop_beside/1000", None, "abs", 20.0),
    ("vdxmon_bench", "vdxmon stop beside 10,000 other services (ms)", "vdxmon/stop_beside/10000", None, "abs", 20.0),
    ("vdxmon_bench", "growth: vdxmon start, 1,000 / 10 other services", "vdxmon/start_beside/1000", "vdxmon/start_beside/10", "growth", (100, 1.5)),
    ("vdxmon_bench", "growth: vdxmon start, 10,000 / 10 other services", "vdxmon/start_beside/10000", "vdxmon/start_beside/10", "growth", (1000, 1.5)),
    ("vdxmon_bench", "growth: vdxmon stop, 1,000 / 10 other services", "vdxmon/stop_beside/1000", "vdxmon/stop_beside/10", "growth", (100, 1.5)),
    ("vdxmon_bench", "growth: vdxmon stop, 10,000 / 10 other services", "vdxmon/stop_beside/10000", "vdxmon/stop_beside/10", "growth", (1000, 1.5)),
    ("vdxmon_bench", "making a service, per service, filling 10 to 1,000 (ms)", "vdxmon/create_service_upto/1000", None, "abs", None),
    ("vdxmon_bench", "making a service, per service, filling 1,000 to 10,000 (ms)", "vdxmon/create_service_upto/10000", None, "abs", None),
    ("vdxmon_bench", "growth: making a service, per service, 1,000-10,000 / 10-1,000", "vdxmon/create_service_upto/10000", "vdxmon/create_service_upto/1000", "growth", (1, 1.5)),
]


# Benchmarks that run only with VDX_BENCH_LARGE=1 (they take long to set up).
LARGE_ONLY = {"BM_ReadLdifEntry/500", "BM_FgetsSplitter/500"}


def load(directory):
    """{program: {run_name: (value, unit)}} from the median aggregates."""
    result = {}
    for entry in os.listdir(directory):
        if not entry.endswith(".json"):
            continue
        try:
            with open(os.path.join(directory, entry)) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        medians = {}
        for b in data.get("benchmarks", []):
            if b.get("run_type") != "aggregate" or b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                continue
            medians[b["run_name"]] = (b["cpu_time"], b.get("time_unit", "ns"))
        result[entry[: -len(".json")]] = medians
    return result


def as_ns(value_unit):
    value, unit = value_unit
    return value * UNIT_NS[unit]


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        with open("/proc/loadavg") as f:
            load_avg = " ".join(f.read().split()[:3])
    except OSError:
        load_avg = "unknown"
    return "%s, %d cores (nproc), %s %s, load average %s at the end of the run" % (
        model, os.cpu_count() or 0, platform.system(), platform.release(), load_avg)


def table(results):
    lines = ["| operation | ours | peer | ratio | target | |", "|---|---:|---:|---:|---:|---|"]
    met = missed = 0
    for program, label, ours, peer, kind, limit in ROWS:
        if program not in results:
            continue  # that program was not run (BENCH_FILTER)
        figures = results[program]
        o = figures.get(ours)
        p = figures.get(peer) if peer else None
        if o is None or (peer and p is None):
            if (ours in LARGE_ONLY or peer in LARGE_ONLY) and not os.environ.get("VDX_BENCH_LARGE"):
                lines.append("| %s | not run (VDX_BENCH_LARGE=1) | | | | |" % label)
            else:
                lines.append("| %s | missing | | | | |" % label)
            continue
        if kind == "abs":
            unit = o[1]
            value = "%.2f" % o[0] if unit in ("ms", "MiB") else show_time(as_ns(o))
            target = "<= %g" % limit if limit is not None else "n/a"
            verdict = "" if limit is None else ("met" if o[0] <= limit else "missed")
            lines.append("| %s | %s | n/a | | %s | %s |" % (label, value, target, verdict))
        else:
            on, pn = as_ns(o), as_ns(p)
            ratio = on / pn if pn > 0 else float("inf")
            if kind == "growth":
                work, goal = limit
                target = "work x%g%s" % (work, "" if goal is None else ", <= %g" % goal)
                shown, ok = "%.2f" % ratio, (None if goal is None else ratio <= goal)
            elif kind == "diff":
                shown, target, ok = "%+.2f ns" % (on - pn), "<= %g ns" % limit, on - pn <= limit
            elif kind == "ratio":
                shown, target, ok = "%.2f" % ratio, "<= %g" % limit, ratio <= limit
            else:
                shown, target, ok = "%.2f" % ratio, "", None
            verdict = "" if ok is None else ("met" if ok else "missed")
            lines.append("| %s | %s | %s | %s | %s | %s |" %
                         (label, show_time(on), show_time(pn), shown, target, verdict))
        if verdict == "met":
            met += 1
        elif verdict == "missed":
            missed += 1
    lines.append("")
    lines.append("%d targets met, %d missed." % (met, missed))
    return "\n".join(lines)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: bench-table.py <directory of <program>.json> [--doc FILE]")
    text = table(load(sys.argv[1]))
    print(text)
    print("\nMachine: " + machine())
    if len(sys.argv) >= 4 and sys.argv[2] == "--doc":
        # Hand-written notes from "## Notes" on survive a new measurement.
        notes = ""
        try:
            with open(sys.argv[3]) as f:
                old = f.read()
            if "\n## Notes" in old:
                notes = old[old.index("\n## Notes"):]
        except OSError:
            pass
        with open(sys.argv[3], "w") as f:
            f.write("# Performance\n\n")
            f.write("Measured with `tools/bench-all` (Release build, every benchmark program run "
                    "with %s repetitions of 0.1 s in random interleaved order, so that ours and the peer "
                    "alternate; medians of CPU time, except the vdxmon rows, which are "
                    "medians of the wall time of whole runs). Ratios are ours / peer, both "
                    "measured in the same run; lower is better. Multi-threaded rows pin thread i "
                    "to the i-th CPU (wrapping). Growth rows give our large case / our small "
                    "case next to the ratio of the work.\n\n" % os.environ.get("BENCH_REPS", "9"))
            f.write("Machine: " + machine() + ". The machine is shared with other builds, so "
                    "absolute figures are noisy; the ratios are what count.\n\n")
            f.write(text + "\n")
            f.write(notes)


if __name__ == "__main__":
    main()
