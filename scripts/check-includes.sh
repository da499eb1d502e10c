#!/usr/bin/env bash
# Checks that every project #include points down the layers: a folder may
# include its own headers and those of the folders listed for it below, and a
# folder's detail/ headers are reached only from the folder itself, its tests
# and the fuzz targets. The build enforces the same through each target's
# include path (cmake/LockmereOptions.cmake, lockmere_expose); this check also
# catches an include that the link graph happens to allow.
# Usage: scripts/check-includes.sh [SOURCE_ROOT]. Exit 1 with one line a
# violation, 0 when all is well.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# Lowest layer first. tests/ may include anything.
declare -A allowed=(
    [container]=""
    [lang]=""
    [platform]="container lang"
    [ui]="container platform"
    [operations]="container platform ui"
    [app]="container platform ui operations lang"
    [term]="container platform ui operations app"
    [qt]="container platform ui operations app lang"
    [shell]="container platform ui operations app"
    [cli]="container platform ui operations app term"
    [unsealer]="container platform ui operations app term lang"
    [burner]="container platform lang"
    [launcher]="platform"
    [tools]="container platform ui operations term"
    [testing]="container ui"
    [fuzz]="container lang platform operations testing"
    [bench]="container platform operations testing"
)

status=0
while IFS= read -r match; do
    file="${match%%:*}"
    rest="${match#*:}"
    line="${rest%%:*}"
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${rest#*:}")
    from="${file%%/*}"
    to="${target%%/*}"
    [ "$from" = tests ] && continue
    if [ -z "${allowed[$from]+set}" ]; then
        echo "$file:$line: folder '$from' has no entry in the layer table of $0"
        status=1
        continue
    fi
    # Only includes of the project's own folders are checked.
    [ -d "$to" ] || continue
    if [ "$to" != "$from" ] && [[ " ${allowed[$from]} " != *" $to "* ]]; then
        echo "$file:$line: $from may not include $target (allowed: ${allowed[$from]:-nothing})"
        status=1
        continue
    fi
    if [[ "$target" == */detail/* && "$to" != "$from" && "$from" != fuzz ]]; then
        echo "$file:$line: $target is internal to $to"
        status=1
    fi
done < <(git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cpp' \
         | grep -v '^build/' \
         | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true)

if [ "$status" -eq 0 ]; then
    echo "include directions: all project includes point down the layers"
fi
exit "$status"
