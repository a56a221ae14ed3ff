#!/usr/bin/env bash
# CFDI intake throughput, side by side, in files per second:
#   - in one process (intake_bench): a bare libxml2 parse of each file, the reader as the import uses it,
#     the reader with every view and its JSON line, SQLite's floor of one commit per inserted row, and
#     the real importar_xml into a fresh database;
#   - as whole commands over the same folder: `xmllint --noout`, `orvanta-cli parse` and
#     `orvanta-cli import` (median of RUNS runs for the first two);
#   - and a check that importing a folder with broken files stores every valid document once and
#     reports each broken one.
# Builds the release preset first. The corpus and the databases live in a temporary folder on the same
# disk as TMPDIR, removed at the end.
#
#   bench/run_intake_bench.sh            COUNT=20000 SEED=2024 RUNS=3 by default
set -euo pipefail
cd "$(dirname "$0")/.."

COUNT=${COUNT:-20000}
SEED=${SEED:-2024}
RUNS=${RUNS:-3}
BUILD=build/release

cmake --preset release >/dev/null
cmake --build "$BUILD" -j2 --target gen_corpus intake_bench orvanta-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-intake-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"

echo "== corpus: $COUNT files, seed $SEED"
"$BUILD/bench/gen_corpus" "$corpus" --count "$COUNT" --seed "$SEED" | tr '\n' ' '
echo

echo "== in one process"
"$BUILD/bench/intake_bench" --corpus="$corpus" --db-dir="$work" 2> >(grep -v WARNING >&2)

# Seconds taken by a command, its output thrown away.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%8.0f files/s  (%.2f s)", n / s, s }'; }

export FIEL_MASTER_PASSWORD=bench-only LOG_LEVEL=ERROR
files=("$corpus"/*.xml)
n=${#files[@]}

echo "== whole commands over the folder ($n files; median of $RUNS runs)"
xmllint_s=$(for _ in $(seq "$RUNS"); do seconds xmllint --noout "${files[@]}"; done | median)
parse_s=$(for _ in $(seq "$RUNS"); do DB_PATH="$work/parse.db" seconds "$BUILD/tools/cli/orvanta-cli" parse "$corpus"; done | median)
printf '  %-34s %s\n' "xmllint --noout" "$(rate "$n" "$xmllint_s")"
printf '  %-34s %s\n' "orvanta-cli parse" "$(rate "$n" "$parse_s")"

rm -f "$work/import.db"
start=$(date +%s.%N)
DB_PATH="$work/import.db" "$BUILD/tools/cli/orvanta-cli" import "$corpus" >"$work/import.out" 2>/dev/null
end=$(date +%s.%N)
import_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }')
inserted=$(grep -o '"insertados": [0-9]*' "$work/import.out" | awk '{ s += $2 } END { print s + 0 }')
printf '  %-34s %s, %s stored\n' "orvanta-cli import (one run)" "$(rate "$n" "$import_s")" "$inserted"

echo "== a folder with broken files"
"$BUILD/bench/gen_corpus" "$work/mixed" --count 1000 --broken 25 --seed "$SEED" >/dev/null
DB_PATH="$work/mixed.db" LOG_LEVEL=WARNING "$BUILD/tools/cli/orvanta-cli" import "$work/mixed" >"$work/mixed.out" 2>"$work/mixed.err"
stored=$(grep -o '"insertados": [0-9]*' "$work/mixed.out" | awk '{ s += $2 } END { print s + 0 }')
failed=$(grep -o '"errores": [0-9]*' "$work/mixed.out" | awk '{ s += $2 } END { print s + 0 }')
logged=$(grep -c 'Error importando' "$work/mixed.err" || true)
rows=$(sqlite3 "$work/mixed.db" 'SELECT COUNT(*) FROM cfdi_documents')
echo "  1000 valid + 25 broken: stored $stored (rows $rows), failed $failed, failures logged $logged"
if [[ "$stored" != 1000 || "$rows" != 1000 || "$failed" != 25 || "$logged" != 25 ]]; then
  echo "  MISMATCH" >&2
  exit 1
fi
