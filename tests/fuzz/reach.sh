#!/bin/sh
# Runs a fuzz target once over its seed corpus and checks that each named
# function was reached with at least the given number of its edges covered,
# so that a target that stops reaching its parser fails instead of fuzzing
# nothing. Prints the target's coverage figure over the corpus.
#
#   reach.sh TARGET CORPUS NAME[:MIN_EDGES]...
set -u
target=$1
corpus=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-reach-XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! TMPDIR="$work" "$target" -runs=0 -print_coverage=1 "$corpus" >"$work/out" 2>&1; then
    cat "$work/out"
    echo "reach: $target failed over its corpus" >&2
    exit 1
fi
grep -m1 'INITED' "$work/out"
failed=0
for want in "$@"; do
    name=${want%%:*}
    min=1
    [ "$name" = "$want" ] || min=${want#*:}
    edges=$(grep -E "^COVERED_FUNC: .*[ :]$name[(<]" "$work/out" | head -1 | sed -n 's/.* edges: \([0-9]*\)\/.*/\1/p')
    if [ -z "$edges" ] || [ "$edges" -lt "$min" ]; then
        echo "reach: $name: ${edges:-0} edges covered, at least $min wanted" >&2
        grep -E "FUNC: .*[ :]$name[(<]" "$work/out" >&2
        failed=1
    else
        echo "reach: $name: $edges edges"
    fi
done
exit $failed
