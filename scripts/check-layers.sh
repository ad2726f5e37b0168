#!/usr/bin/env bash
# Checks that includes go only downward between the floors of the SDK, in
# the order docs/architecture.md draws them: a source file may include files
# of its own floor and of the floors listed before it, never of a later one.
#
# An include is found the way the build finds it: next to the including
# file, then from the source root, then under include/ (the public headers,
# which belong to the lowest floor of their library). A bare name that is
# not next to its file is looked up among the floors' files by name. System
# headers (found nowhere here) are not checked. The samples are users'
# programs: they may include the public headers and their own files only.
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest first.
floors=(
    platform
    common
    korvo/src
    korvo/viewer
    korvo/demo
    zv
    zvu
    qm/base
    qm/state
    qm/contact
    qm/servo
    qm/effects
    qm/shapes
    qm/events
    qm/collision
    qm/api
    qm/tools
    samples
)

# The floor a public header's library starts at.
public_floor() {
    case "$1" in
        korvo/*) echo korvo/src ;;
        zv/*) echo zv ;;
        qm/*) echo qm/base ;;
        *) echo "" ;;
    esac
}

rank() {
    local path=$1 best=-1 i
    for i in "${!floors[@]}"; do
        case "$path" in
            "${floors[$i]}"/*) best=$i ;;
        esac
    done
    echo "$best"
}

mapfile -t sources < <(git ls-files -- "${floors[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$')

# Every source file by its base name, for bare includes across folders.
declare -A by_name
for f in "${sources[@]}"; do
    name=${f##*/}
    by_name[$name]="${by_name[$name]:+${by_name[$name]} }$f"
done

failures=0
for f in "${sources[@]}"; do
    from=$(rank "$f")
    dir=${f%/*}
    while IFS= read -r inc; do
        target="" public=""
        if [ -f "$dir/$inc" ]; then
            target="$dir/$inc"
        elif [ -f "$inc" ]; then
            target="$inc"
        elif [ -f "include/$inc" ]; then
            public=$(public_floor "$inc")
        elif [[ "$inc" != */* && -n "${by_name[$inc]:-}" ]]; then
            target=${by_name[$inc]%% *}
        else
            continue
        fi
        if [[ "$f" == samples/* && -n "$target" && "$target" != samples/* ]]; then
            echo "$f: includes $inc ($target), not a public header" >&2
            failures=$((failures + 1))
            continue
        fi
        if [ -n "$public" ]; then
            to=$(rank "$public/x")
        else
            to=$(rank "$target")
        fi
        if [ "$to" -gt "$from" ]; then
            echo "$f: includes $inc, on a higher floor (${floors[$to]} above ${floors[$from]})" >&2
            failures=$((failures + 1))
        fi
    done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$f")
done

if [ "$failures" -gt 0 ]; then
    echo "check-layers: $failures include(s) go up a floor; see docs/architecture.md" >&2
    exit 1
fi
echo "check-layers: ${#sources[@]} sources include only their own floor and the floors below"
