#!/usr/bin/env bash
# Installs the build into a temporary prefix (through DESTDIR, as packagers do) and runs the
# installed program on the example table, whose listing must read as the README's example
# shows it; checks the man page's place and that it renders.
#     check_install.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/root" cmake --install "$build" --prefix /opt/strenum >/dev/null
program="$work/root/opt/strenum/bin/strenum"
man_page="$work/root/opt/strenum/share/man/man1/strenum.1.gz"
[ -x "$program" ] || { echo "FAILED: no program at $program"; exit 1; }
[ -f "$man_page" ] || { echo "FAILED: no man page at $man_page"; exit 1; }

"$program" "$source/examples/landuse.dbf" "$work/coded.dbf" LANDUSE LU_CODE
# The table as the README's example shows it (the lines after its "holds:").
shown=$(python3 "$source/scripts/show-table.py" "$work/coded.dbf")
readme=$(awk '/^    \$ bash scripts\/run-example.sh$/ { found = 1; next }
    found && /^$/ { exit } found && !/holds:$/ { print substr($0, 5) }' "$source/README.md")
[ "$shown" = "$readme" ] || { echo "FAILED: the example table differs from the README's:"; diff <(echo "$readme") <(echo "$shown"); exit 1; }
codes=$(awk 'NR > 1 { print $NF }' <<<"$shown" | tr '\n' ' ')
[ "$codes" = "1 2 3 1 4 2 5 6 3 4 " ] || { echo "FAILED: codes are '$codes'"; exit 1; }

legend=$("$work/root/opt/strenum/bin/strenum-legend" "$work/coded.dbf" LANDUSE LU_CODE | sed -n 2p)
[ "$legend" = "1,Residential,2" ] || { echo "FAILED: the legend starts with '$legend'"; exit 1; }

# The installed strenum-apply codes the example as strenum did, and writes its legend.
"$work/root/opt/strenum/bin/strenum-apply" "$work/legend.csv" "$source/examples/landuse.dbf" \
    "$work/applied.dbf" LANDUSE LU_CODE
cmp -s "$work/coded.dbf" "$work/applied.dbf" || { echo "FAILED: strenum-apply coded the example otherwise"; exit 1; }
applied=$(sed -n 2p "$work/legend.csv")
[ "$applied" = "1,Residential,2" ] || { echo "FAILED: strenum-apply's legend starts with '$applied'"; exit 1; }

for page in "$man_page" "$work/root/opt/strenum/share/man/man1/strenum-legend.1.gz" \
    "$work/root/opt/strenum/share/man/man1/strenum-apply.1.gz"; do
    [ -f "$page" ] || { echo "FAILED: no man page at $page"; exit 1; }
    warnings=$(zcat "$page" | groff -man -Tutf8 -wall 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "FAILED: $page renders with warnings: $warnings"; exit 1; }
    zcat "$page" | grep -q '^\.SH EXIT STATUS' || { echo "FAILED: $page lacks EXIT STATUS"; exit 1; }
done
echo passed
