#!/usr/bin/env bash
# Lock errors seen when several `orvanta-cli import` runs of overlapping folders and an `rfc add` loop
# share one database file. Prints, per trial, the lock failures ("database is locked" in any output or
# failure entry), the documents stored against the distinct ones, and the exit status of each run.
#
#   bench/run_concurrent_imports.sh [CLI]     TRIALS=5 IMPORTS=3 FILES=400 RFCS=40 by default
# CLI defaults to build/dev/tools/cli/orvanta-cli; gen_corpus from build/dev/bench (built if missing).
set -uo pipefail
cd "$(dirname "$0")/.."

CLI=${1:-build/dev/tools/cli/orvanta-cli}
TRIALS=${TRIALS:-5}
IMPORTS=${IMPORTS:-3}
FILES=${FILES:-400}
RFCS=${RFCS:-40}
GEN=build/dev/bench/gen_corpus
[ -x "$GEN" ] || cmake --build build/dev --target gen_corpus -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-concurrent-XXXXXX")
trap 'rm -rf "$work"' EXIT
# One corpus; each import takes a window of it that overlaps the next one's by half.
total=$(( FILES * (IMPORTS + 1) / 2 ))
"$GEN" "$work/corpus" --count "$total" --seed 7 >/dev/null
mapfile -t all < <(find "$work/corpus" -name '*.xml' | sort)
for ((i = 0; i < IMPORTS; i++)); do
  mkdir -p "$work/in$i"
  for f in "${all[@]:$(( i * FILES / 2 )):$FILES}"; do cp "$f" "$work/in$i/"; done
done

grand=0
for ((t = 1; t <= TRIALS; t++)); do
  db="$work/t$t/orvanta.db"
  mkdir -p "$work/t$t"
  export DB_PATH="$db" FIEL_MASTER_PASSWORD=clave LOG_LEVEL=WARNING
  "$CLI" init >/dev/null 2>&1
  pids=()
  for ((i = 0; i < IMPORTS; i++)); do
    "$CLI" import "$work/in$i" >"$work/t$t/imp$i.out" 2>"$work/t$t/imp$i.err" &
    pids+=($!)
  done
  rfc_fail=0
  for ((r = 0; r < RFCS; r++)); do
    printf -v rfc 'CCC01%04dCCC' "$r"
    "$CLI" rfc add "$rfc" >>"$work/t$t/rfc.out" 2>>"$work/t$t/rfc.err" || rfc_fail=$((rfc_fail + 1))
  done
  codes=()
  for p in "${pids[@]}"; do wait "$p"; codes+=($?); done
  locked=$(cat "$work/t$t"/*.out "$work/t$t"/*.err | grep -o 'database is locked' | wc -l)
  stored=$(sqlite3 "$db" 'SELECT COUNT(*) FROM cfdi_documents')
  rfcs=$(sqlite3 "$db" 'SELECT COUNT(*) FROM rfcs')
  grand=$((grand + locked))
  echo "trial $t: lock errors $locked, documents $stored of $total, rfcs $rfcs of $RFCS (failed $rfc_fail), import exits ${codes[*]}"
done
echo "total lock errors over $TRIALS trials: $grand"
