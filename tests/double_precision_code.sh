#!/usr/bin/env bash
# The modules compute doubles in SSE2 registers, exactly in double precision:
# no x87 arithmetic anywhere in their code. The only x87 instruction allowed
# is the load that hands a value callback's result back in st(0), as the
# calling convention returns doubles.
set -euo pipefail
module_dir=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
status=0 count=0
shopt -s nullglob
# The module files (the folder also holds the gauges' data, gauges.txt).
for module in "$module_dir"/*.gau "$module_dir"/*.dll; do
    count=$((count + 1))
    # Every x87 mnemonic starts with f; keep those that are not a plain load.
    code=$("$objdump" -d --no-show-raw-insn "$module") ||
        { echo "$(basename "$module"): cannot disassemble"; status=1; continue; }
    x87=$(awk -F'\t' 'NF >= 2 { split($2, w, " "); if (w[1] ~ /^f/ && w[1] !~ /^fldl?$/ && w[1] !~ /^fs$/) print }' <<<"$code")
    if [ -n "$x87" ]; then
        echo "$(basename "$module"): x87 arithmetic in the module's code:"
        echo "$x87" | head -5
        status=1
    else
        echo "$(basename "$module"): SSE2 only"
    fi
done
[ "$count" -gt 0 ] || { echo "no modules in $module_dir"; exit 1; }
[ "$status" -eq 0 ] && echo "SSE2 only: all $count modules"
exit $status
