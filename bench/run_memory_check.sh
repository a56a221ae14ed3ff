#!/usr/bin/env bash
# Peak memory of reading hostile CFDIs just under the 64 MB size cap, as whole commands:
#   - one ~60 MB document of millions of tiny elements (the tree would cost gigabytes): refused;
#   - one ~60 MB document of tiny attributes: refused;
#   - one document just under the node limit: read;
#   - a folder of four of the many-element documents: every one refused, the total still bounded.
# Prints the peak resident set size (maximum RSS of /usr/bin/time -v) of `orvanta-cli parse` and
# `orvanta-cli import` for each, and fails when any passes LIMIT_MB (300 by default).
# Builds the release preset first unless CLI names another orvanta-cli (an ASan build reports its own
# shadow memory too, so only the release figures count).
#
#   bench/run_memory_check.sh            LIMIT_MB=300 by default
set -euo pipefail
cd "$(dirname "$0")/.."

LIMIT_MB=${LIMIT_MB:-300}
if [[ -z "${CLI:-}" ]]; then
  cmake --preset release >/dev/null
  cmake --build build/release -j2 --target orvanta-cli
  CLI=build/release/tools/cli/orvanta-cli
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-memory-check-XXXXXX")
trap 'rm -rf "$work"' EXIT

uuid=6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B
head='<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" Total="1160.00" TipoDeComprobante="I"><cfdi:Emisor Rfc="AAA010101AAA"/><cfdi:Receptor Rfc="BBB010101BBB"/><cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" UUID="'$uuid'"/></cfdi:Complemento><cfdi:Addenda>'
tail='</cfdi:Addenda></cfdi:Comprobante>'

# $1 file, $2 the repeated piece, $3 how many times.
generate() {
  python3 - "$1" "$2" "$3" "$head" "$tail" <<'PY'
import sys
path, piece, count, head, tail = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
with open(path, "w") as f:
    f.write(head)
    block = piece * 100000
    for _ in range(count // 100000):
        f.write(block)
    f.write(piece * (count % 100000))
    f.write(tail)
PY
}

generate "$work/elements.xml" '<a/>' 15000000
# Attributes need distinct names within one element: 85,000 elements of 100 attributes each. (Many
# more attributes per element cost libxml2 2.9 time quadratic in their number before the limit is
# reached: 9,000 per element take minutes.)
python3 - "$work/attributes.xml" "$head" "$tail" <<'PY'
import sys
path, head, tail = sys.argv[1:4]
attrs = "".join(f' a{i}=""' for i in range(100))
with open(path, "w") as f:
    f.write(head)
    for _ in range(85000):
        f.write("<b" + attrs + "/>")
    f.write(tail)
PY
# Under the limit of 1,000,000 nodes: 990,000 empty elements besides the CFDI's own.
generate "$work/under_limit.xml" '<a/>' 990000
mkdir "$work/folder"
for i in 1 2 3 4; do cp "$work/elements.xml" "$work/folder/$i.xml"; done

# Peak RSS in MB of a command; its exit status and last line of standard error are shown beside it.
peak() {
  local label=$1
  shift
  local status=0
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  local kb
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  local mb=$((kb / 1024))
  local why
  why=$(grep -v '^\s*Command' "$work/out.txt" "$work/err.txt" | tail -c 160 | tr '\n' ' ')
  printf '%-34s %5d MB  exit %d  %s\n' "$label" "$mb" "$status" "$why"
  if ((mb > LIMIT_MB)); then
    echo "  over the limit of $LIMIT_MB MB" >&2
    failed=1
  fi
}

failed=0
export DB_PATH="$work/orvanta.db"
for doc in elements attributes under_limit; do
  printf '%-12s %s bytes\n' "$doc.xml" "$(stat -c %s "$work/$doc.xml")"
done
peak "parse elements.xml" "$CLI" parse "$work/elements.xml"
peak "import elements.xml" "$CLI" import "$work/elements.xml"
peak "parse attributes.xml" "$CLI" parse "$work/attributes.xml"
peak "import attributes.xml" "$CLI" import "$work/attributes.xml"
peak "parse under_limit.xml" "$CLI" parse "$work/under_limit.xml"
peak "import under_limit.xml" "$CLI" import --replace "$work/under_limit.xml"
peak "parse folder of 4 (elements)" "$CLI" parse "$work/folder"
peak "import folder of 4 (elements)" "$CLI" import "$work/folder"
exit $failed
