#!/usr/bin/env bash
# Draws the stiffness map of the rendering library: on each simulated model,
# for a held and a released stylus, the stiffest flat wall rendered through
# the library that settles, against the material damping, at 1, 2, 4 and
# 10 kHz, over the passivity bound K = 2 b / T of each rate; and beside it
# (<output>-observer.png) the same walls without material damping, with and
# without the energy observer, against the rate.
#
#   scripts/stiffness-map.sh [output.png] [--from <data>] [-- bench_stiffness options]
#
# Builds and runs bench_stiffness (bench/stiffness/bench_stiffness.cpp),
# which prints the figures (kept in <build>/stiffness-map.txt, its points in
# <build>/stiffness-map.dat); the picture goes to docs/stiffness-map.png by
# default. The whole map takes about half an hour of one core; "-- --quick"
# maps the Arm 3G only. "--from <data>" draws the points of an earlier run
# without running the benchmark.
#
# Environment: ZV_BUILD_DIR, the build tree (default build/default).
# Needs gnuplot (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

out=docs/stiffness-map.png
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    out=$1
    shift
fi
from=
if [ "${1:-}" = "--from" ]; then
    from=$2
    shift 2
fi
[ "${1:-}" = "--" ] && shift
build=${ZV_BUILD_DIR:-build/default}
program=$build/bench/stiffness/bench_stiffness
command -v gnuplot >/dev/null || { echo "gnuplot not found (scripts/install-deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$from" ]; then
    cp "$from" "$work/map.dat"
else
    cmake --build "$build" -j2 --target bench_stiffness >/dev/null
    "$program" --data "$build/stiffness-map.dat" "$@" | tee "$build/stiffness-map.txt"
    cp "$build/stiffness-map.dat" "$work/map.dat"
fi
mkdir -p "$(dirname "$out")"

# One file per panel (model, stylus) and rate: damping, wall in contact,
# wall landing, bound, the same two walls observed. Walls of 0 (the first
# one tried buzzed) are left out.
models=$(awk '$1 == "beyond" && !seen[$2]++ { printf "%s ", $2 }' "$work/map.dat")
nz() { echo "(\$$1 > 0 ? \$$1 : 1/0)"; }
for m in $models; do
    for held in 1 0; do
        for rate in 1000 2000 4000 10000; do
            awk -v m="$m" -v h="$held" -v r="$rate" \
                '$1 == "beyond" && $2 == m && $3 == h && $4 == r { print $5, $6, $7, $8, $10, $11 }' \
                "$work/map.dat" >"$work/$m.$held.$rate"
        done
        # Without damping, by rate: rate, in contact, landing, bound, observed.
        awk -v m="$m" -v h="$held" '$1 == "beyond" && $2 == m && $3 == h && $5 == 0 { print $4, $6, $7, $8, $10, $11 }' \
            "$work/map.dat" >"$work/$m.$held.rates"
    done
done
label() { case "$1" in arm3g) echo "Korvo Arm 3G" ;; arm6) echo "Korvo Arm 6" ;; mini) echo "Korvo Mini" ;; *) echo "$1" ;; esac; }
stylus() { [ "$1" = 1 ] && echo held || echo released; }
columns=$(echo "$models" | wc -w)
colour=(x '#1f77b4' '#2ca02c' '#ff7f0e' '#d62728')

common() {
    echo "set logscale y"
    echo "set yrange [0.5:500]"
    echo "set grid"
    echo "set key top left horizontal font ',9'"
}

{
    echo "set terminal pngcairo size $((560 * columns + 40)),1000 noenhanced font ',10'"
    echo "set output '$out'"
    echo "set multiplot layout 2,$columns title 'The stiffest flat wall that settles, rendered through the library: made stiffer in contact (solid) or landed on (dashed), over the passivity bound 2b/T (dotted)'"
    common
    echo "set xlabel 'material damping (QM_DAMPING), surface at QM_STIFFNESS 0.5'"
    echo "set ylabel 'wall stiffness K (N/mm)'"
    echo "set xrange [-0.05:1.05]"
    echo "set xtics 0,0.25,1"
    for held in 1 0; do
        for m in $models; do
            b=$(awk -v m="$m" -v h="$held" '$1 == "beyond" && $2 == m && $3 == h { print $9; exit }' "$work/map.dat")
            echo "set title '$(label "$m"), $(stylus "$held") stylus (b = $b N s/mm)'"
            plot="plot"
            i=1
            for rate in 1000 2000 4000 10000; do
                f="$work/$m.$held.$rate"
                c=${colour[$i]}
                plot="$plot '$f' using 1:$(nz 2) with linespoints lw 2 pt 7 lc rgb '$c' title '$((rate / 1000)) kHz',"
                plot="$plot '$f' using 1:$(nz 3) with linespoints lw 1 dt 2 pt 6 lc rgb '$c' notitle,"
                plot="$plot '$f' using 1:4 with lines lw 1 dt 3 lc rgb '$c' notitle,"
                i=$((i + 1))
            done
            echo "${plot%,}"
        done
    done
    echo "unset multiplot"
} >"$work/map.gp"
gnuplot "$work/map.gp"

observer=${out%.png}-observer.png
{
    echo "set terminal pngcairo size $((560 * columns + 40)),1000 noenhanced font ',10'"
    echo "set output '$observer'"
    echo "set multiplot layout 2,$columns title 'The stiffest flat wall that settles, without material damping: plain (thin) and with QM_ENERGY_OBSERVER (thick), over the passivity bound 2b/T'"
    common
    echo "set logscale x"
    echo "set xrange [800:12500]"
    echo "set xtics ('1' 1000, '2' 2000, '4' 4000, '10' 10000)"
    echo "set xlabel 'servo rate (kHz)'"
    echo "set ylabel 'wall stiffness K (N/mm)'"
    for held in 1 0; do
        for m in $models; do
            f="$work/$m.$held.rates"
            echo "set title '$(label "$m"), $(stylus "$held") stylus'"
            echo "plot '$f' using 1:4 with lines lw 2 dt 3 lc rgb 'black' title 'bound 2b/T', \\"
            echo "     '$f' using 1:$(nz 2) with linespoints lw 1 pt 7 lc rgb '#1f77b4' title 'in contact', \\"
            echo "     '$f' using 1:$(nz 3) with linespoints lw 1 dt 2 pt 6 lc rgb '#d62728' title 'landing', \\"
            echo "     '$f' using 1:$(nz 5) with linespoints lw 3 pt 5 lc rgb '#1f77b4' title 'in contact, observed', \\"
            echo "     '$f' using 1:$(nz 6) with linespoints lw 3 dt 2 pt 4 lc rgb '#d62728' title 'landing, observed'"
        done
    done
    echo "unset multiplot"
} >"$work/observer.gp"
gnuplot "$work/observer.gp"
echo "stiffness map: $out and $observer (figures: $build/stiffness-map.txt)"
