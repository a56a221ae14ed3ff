#!/usr/bin/env bash
# Bank reconciliation figures on the release build:
#   - the automatic matcher over 5,000 movements and 20,000 CFDIs, indexed search against the plain one
#     (LITERAL_MOVEMENTS limits the plain run, whose time grows with movements x CFDIs; by default it
#     sees all of them and both answers are compared);
#   - a 50 MB statement parsed with the generic preset: throughput and peak resident memory.
#
#   bench/run_bank_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build build/release -j2 --target bank_bench
BENCH=build/release/bench/bank_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-bank-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$BENCH" match --movements=5000 --cfdis=20000 --literal-movements="${LITERAL_MOVEMENTS:-5000}" --dir="$work"

"$BENCH" gen-csv "$work/estado.csv" --mb=50
/usr/bin/time -v "$BENCH" parse "$work/estado.csv" 2>"$work/time.txt"
grep -E 'Maximum resident set size|Elapsed' "$work/time.txt"
