#!/usr/bin/env bash
# Lock errors seen when several `orvanta-cli import` runs of overlapping folders and an `rfc add` loop
# share one database file. Prints, per trial, the lock failures ("database is locked" in any output or
# failure entry), the documents stored against the distinct ones, and the exit status of each run.
#
#   bench/run_concurrent_imports.sh [CLI]     TRIALS=5 IMPORTS=3 FILES=400 RFCS=40 by default
# CLI defaults to build/dev/tools/cli/orvanta-cli: give an older build's to compare.
set -uo pipefail
cd "$(dirname "$0")/.."

CLI=${1:-build/dev/tools/cli/orvanta-cli}
TRIALS=${TRIALS:-5}
IMPORTS=${IMPORTS:-3}
FILES=${FILES:-400}
RFCS=${RFCS:-40}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-concurrent-XXXXXX")
trap 'rm -rf "$work"' EXIT
# One corpus; each import takes a window of it that overlaps the next one's by half.
total=$(( FILES * (IMPORTS + 1) / 2 ))
mkdir -p "$work/corpus"
for ((n = 0; n < total; n++)); do
  printf -v uuid '6B9F3E2A-1C4D-4E5F-8A7B-%012d' "$n"
  cat >"$work/corpus/cfdi-$(printf %06d "$n").xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="4.0" Serie="A" Folio="$n" Fecha="2024-03-15T10:20:30" Sello="c2VsbG8=" FormaPago="03" NoCertificado="30001000000500003416" Certificado="MIIF" SubTotal="1000.00" Moneda="MXN" Total="1000.00" TipoDeComprobante="I" Exportacion="01" MetodoPago="PUE" LugarExpedicion="20000"><cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G03"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="01010101" Cantidad="1" ClaveUnidad="H87" Descripcion="Servicio" ValorUnitario="1000.00" Importe="1000.00" ObjetoImp="01"/></cfdi:Conceptos><cfdi:Complemento><tfd:TimbreFiscalDigital Version="1.1" UUID="$uuid" FechaTimbrado="2024-03-15T10:20:30" RfcProvCertif="SAT970701NN3" SelloCFD="c2VsbG8=" NoCertificadoSAT="30001000000500003456" SelloSAT="c2VsbG8="/></cfdi:Complemento></cfdi:Comprobante>
XML
done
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
