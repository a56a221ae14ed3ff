#!/usr/bin/env bash
# The window at a firm's scale. Builds databases of 1,000, 10,000 and 100,000 CFDIs (BASE generated
# files imported with orvanta-cli, then their rows cloned with fresh ids and UUIDs, created_at rising
# with rowid) and one account of 50,000 bank movements (a generated statement loaded with orvanta-cli),
# then measures, on a virtual X display (Xvfb) or off screen when there is none:
#   - the real program: start → first frame with the dashboard's counters (the DEBUG line the window
#     logs, in ms since the process started, and the same from the outside: launch → that log line),
#     and its peak memory (maximum RSS of /usr/bin/time -v), median of RUNS starts per size;
#   - window_bench on the 100,000 database: the time to open the reconciliation view on the 50,000
#     movements (built and drawn), to scroll it to its end, and how many row delegates exist then.
# Targets: first frame at 100,000 within 1.15x of the one at 1,000; peak memory under 200 MB; the
# reconciliation view open in under 0.5 s. Builds the release preset first. Everything lives in a
# temporary folder, removed at the end (KEEP=1 keeps it).
#
#   bench/run_scale_bench.sh            BASE=1000 RUNS=5 MOVEMENTS=50000 by default
set -euo pipefail
cd "$(dirname "$0")/.."

BASE=${BASE:-1000}
RUNS=${RUNS:-5}
MOVEMENTS=${MOVEMENTS:-50000}
SIZES=${SIZES:-"1000 10000 100000"}
BUILD=${BUILD:-build/release}

if [[ -z "${NO_BUILD:-}" ]]; then
  cmake --preset release >/dev/null
  cmake --build "$BUILD" -j2 --target gen_corpus orvanta orvanta-cli window_bench
fi
CLI="$BUILD/tools/cli/orvanta-cli"
APP="$BUILD/orvanta"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-scale-bench-XXXXXX")
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
echo "== work folder: $work"

# No outside address: the update check fails at once against a closed local port.
export FIEL_MASTER_PASSWORD=bench-only UPDATE_SERVER_URL=http://127.0.0.1:9 LOG_LEVEL=ERROR
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# One virtual X display for every run, when there is Xvfb; otherwise off screen.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$work/display")" QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi
echo "== display: ${DISPLAY:-offscreen}"

echo "== base: $BASE generated files imported"
"$BUILD/bench/gen_corpus" "$work/corpus" --count "$BASE" --seed 2024 >/dev/null
DB_PATH="$work/base.db" "$CLI" import "$work/corpus" >/dev/null 2>&1

echo "== $MOVEMENTS bank movements in one account"
python3 - "$work/movimientos.csv" "$MOVEMENTS" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w", encoding="utf-8") as f:
    f.write("Fecha,Concepto,Importe,Tipo,Referencia\n")
    for i in range(n):
        day, month, year = i % 28 + 1, (i // 28) % 12 + 1, 2020 + (i // 336) % 6
        kind = "Cargo" if i % 3 else "Abono"
        f.write(f"{day:02d}/{month:02d}/{year},Movimiento {i} de prueba de volumen,{(i * 37) % 90000 + 10}.{i % 100:02d},{kind},REF{i:06d}\n")
PY
cuenta=$(DB_PATH="$work/base.db" "$CLI" bank account add --name "Volumen" --account-number 0001 2>/dev/null |
  tail -1 | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
DB_PATH="$work/base.db" "$CLI" bank load --cuenta "$cuenta" "$work/movimientos.csv" --preset generic_csv \
  --mapping '{"description_column": "Concepto", "type_column": "Tipo", "reference_column": "Referencia",
              "debit_value": "Cargo", "credit_value": "Abono"}' >/dev/null 2>&1
stored=$(sqlite3 "$work/base.db" 'SELECT COUNT(*) FROM bank_movements')
echo "  movements stored: $stored"
if (( stored != MOVEMENTS )); then
  echo "the statement did not load whole ($stored of $MOVEMENTS movements)" >&2
  exit 1
fi

# Copies base.db and clones its documents until there are $1 rows: fresh ids and UUIDs, every row's
# created_at then set to rise with its rowid (so the newest are the last written, as in real use).
make_db() {
  local n=$1 db="$work/docs-$1.db"
  cp "$work/base.db" "$db"
  while :; do
    local have
    have=$(sqlite3 "$db" 'SELECT COUNT(*) FROM cfdi_documents')
    (( have >= n )) && break
    local take=$(( n - have < have ? n - have : have ))
    sqlite3 "$db" "
      INSERT INTO cfdi_documents
      SELECT lower(substr(h,1,8)||'-'||substr(h,9,4)||'-4'||substr(h,14,3)||'-a'||substr(h,18,3)||'-'||substr(h,21,12)),
             rfc_owner_id, batch_id,
             upper(substr(g,1,8)||'-'||substr(g,9,4)||'-4'||substr(g,14,3)||'-A'||substr(g,18,3)||'-'||substr(g,21,12)),
             rfc_emisor, rfc_receptor, nombre_emisor, nombre_receptor, total, sello_digital, expresion_impresa,
             fecha_emision, tipo_comprobante, serie, folio, forma_pago, metodo_pago, moneda, tipo_cambio,
             impuestos_json, file_name, file_path, file_size_bytes, status, semaforo, validacion_codigo,
             validacion_mensaje, validacion_efos, validated_at, error_message, created_at, updated_at
      FROM (SELECT *, hex(randomblob(16)) AS h, hex(randomblob(16)) AS g FROM cfdi_documents LIMIT $take);"
  done
  sqlite3 "$db" "UPDATE cfdi_documents SET created_at = strftime('%Y-%m-%dT%H:%M:%S', '2020-01-01', '+' || (rowid * 60) || ' seconds');"
  echo "$db"
}

# One start of the real program on $1: prints "ms_since_process_start ms_from_launch peak_kb".
one_start() {
  local db=$1 log="$work/start.log" timing="$work/time.txt"
  rm -f "$log" "$timing"
  local launch
  launch=$(date +%s%3N)
  DB_PATH="$db" LOG_LEVEL=DEBUG /usr/bin/time -v -o "$timing" "$APP" 2>"$log" &
  local pid=$! waited=0
  until grep -q 'Primer cuadro con los contadores' "$log" 2>/dev/null; do
    sleep 0.02
    waited=$((waited + 1))
    if (( waited > 3000 )) || ! kill -0 "$pid" 2>/dev/null; then
      echo "no first frame; log:" >&2
      cat "$log" >&2
      return 1
    fi
  done
  local line ms stamp
  line=$(grep 'Primer cuadro con los contadores' "$log")
  ms=$(sed -E 's/.*: ([0-9]+) ms desde.*/\1/' <<<"$line")
  stamp=$(date -d "$(cut -c1-23 <<<"$line" | tr ',' '.')" +%s%3N)
  # The program closes as the user would: SIGTERM (to it, the child of time) closes the window.
  kill -TERM $(pgrep -P "$pid") 2>/dev/null || true
  wait "$pid" || true
  local kb
  kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$timing")
  echo "$ms $(( stamp - launch )) $kb"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A first_ms
echo "== start → first frame with the counters (median of $RUNS starts; peak memory: the highest)"
printf '  %-10s %22s %20s %16s\n' documents "since process start" "from launch" "peak memory"
for n in $SIZES; do
  db=$(make_db "$n")
  : >"$work/runs.txt"
  for _ in $(seq "$RUNS"); do one_start "$db" >>"$work/runs.txt"; done
  ms=$(awk '{ print $1 }' "$work/runs.txt" | median)
  launch=$(awk '{ print $2 }' "$work/runs.txt" | median)
  peak=$(awk '{ print $3 }' "$work/runs.txt" | sort -n | tail -1)
  first_ms[$n]=$ms
  printf '  %-10s %19s ms %17s ms %13.1f MB\n' "$n" "$ms" "$launch" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
set -- $SIZES
small=$1
for n in $SIZES; do large=$n; done
awk -v a="${first_ms[$small]}" -v b="${first_ms[$large]}" -v s="$small" -v l="$large" \
  'BEGIN { printf "  ratio %s / %s documents: %.2f (target ≤ 1.15)\n", l, s, b / a }'

echo "== the reconciliation view on $MOVEMENTS movements ($large documents), in one process"
"$BUILD/bench/window_bench" "$work/docs-$large.db" 2> >(grep -v '^$' >&2)
