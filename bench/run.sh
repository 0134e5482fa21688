#!/usr/bin/env bash
# Benchmarks of the built command, printed as a Markdown table (the README keeps the last one):
#   bash bench/run.sh
# BENCH_RUNS sets the counted runs of the start-up pair (default 300); CORVENDALE_BIN another
# binary than build/corvendale-auth. Everything runs in a
# throwaway home; nothing but loopback is ever contacted.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${CORVENDALE_BIN:-$PWD/build/corvendale-auth}
[ -x "$bin" ] || bash scripts/build.sh >/dev/null
out=$PWD/build/bench
mkdir -p "$out"
cc -O2 -o "$out/floor" bench/floor.c
cc -O2 -o "$out/pair" bench/pair.c
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-300}
host=test.corvendale.example
project=/home/user/src/project-000000

# A home whose state directory holds N projects and connections and E expired attempts.
home() {
  local h="$work/home-$1-$2"
  rm -rf "$h"
  node bench/make-state.mjs "$h/.qocorvendale" "$1" "$2"
  echo "$h"
}

# pair RUNS HOME COMMAND... -- FLOOR...: sets A_MS, A_KIB, B_MS, RATIO.
pair() {
  local n=$1 h=$2
  shift 2
  local res
  res=$(HOME="$h" "$out/pair" "$n" $((n / 10 + 1)) "$@")
  A_MS=$(awk '/^A /{sub("wall_ms=","",$2); print $2}' <<<"$res")
  A_KIB=$(awk '/^A /{sub("peak_kib=","",$4); print $4}' <<<"$res")
  B_MS=$(awk '/^B /{sub("wall_ms=","",$2); print $2}' <<<"$res")
  RATIO=$(awk '/^ratio/{sub("wall=","",$3); print $3}' <<<"$res")
}

kib() { echo $(( $(stat -c %s "$1") / 1024 )); }

echo "Machine: $(nproc) cores, $(uname -r); $(date -u +%Y-%m-%d)"
echo

# What a status run loads: none of the optional libraries may be among them.
h=$(home 10 0)
loaded=$(HOME="$h" LD_DEBUG=files "$bin" -host "$host" -project "$project" 2>&1 >/dev/null |
  sed -n 's/.*file=\([^ ]*\).*\[0\].*/\1/p' | sort -u | xargs -n1 basename 2>/dev/null | tr '\n' ' ')
echo "Needed at load time: $(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
echo "Loaded by a status run: $loaded"
if grep -Eq 'curl|ssl|crypto|secret|glib' <<<"$loaded"; then
  echo "FAULT: a status run loaded an optional library" >&2
  exit 1
fi
echo

echo "| measure | config.json | runs | corvendale-auth (median) | floor (median) | ratio (median of pairs) | peak memory | goal |"
echo "|---|---|---|---|---|---|---|---|"

pair "$runs" "$h" "$bin" -host "$host" -project "$project" -- "$out/floor" "$h/.qocorvendale"
echo "| status report (\"configured\") | 10 projects, $(kib "$h/.qocorvendale/config.json") KiB | $runs | $A_MS ms | $B_MS ms | $RATIO | $A_KIB KiB | ratio ≤ 1.5 |"

for n in 10 1000 100000; do
  h=$(home "$n" 0)
  cfg="$h/.qocorvendale/config.json"
  size=$(kib "$cfg")
  r=$((n >= 100000 ? 10 : n >= 1000 ? 50 : 100))
  pair "$r" "$h" "$bin" -host "$host" -project "$project" -- "$out/floor" "$h/.qocorvendale"
  echo "| status report | $n projects, $size KiB | $r | $A_MS ms | $B_MS ms | $RATIO | $A_KIB KiB ($(awk -v a="$A_KIB" -v s="$size" 'BEGIN{printf "%.1f", a/(s>0?s:1)}')x file) | linear; peak < 4x file + constant |"
  pair "$r" "$h" "$bin" -host "$host" -project "$project" -disconnect -- "$out/floor" "$h/.qocorvendale"
  echo "| -disconnect (one save) | $n projects, $size KiB | $r | $A_MS ms | $B_MS ms | $RATIO | $A_KIB KiB ($(awk -v a="$A_KIB" -v s="$size" 'BEGIN{printf "%.1f", a/(s>0?s:1)}')x file) | linear; peak < 4x file + constant |"
done

# The sweep saves the whole configuration once per removed attempt.
for n in 10 1000; do
  walls=()
  for rep in 1 2 3; do
    h=$(home "$n" 1000)
    t=$( { HOME="$h" /usr/bin/time -f '%e %M' "$bin" -host "$host" -project "$project" >/dev/null; } 2>&1 | tail -1)
    walls+=("$t")
  done
  med=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 2p)
  secs=${med% *}
  echo "| sweep of 1000 expired attempts | $n projects, $(kib "$h/.qocorvendale/config.json") KiB | 3 | $(awk -v s="$secs" 'BEGIN{printf "%.0f", s*1000}') ms ($(awk -v s="$secs" 'BEGIN{printf "%.2f", s}') ms per attempt) | | | ${med#* } KiB | reported |"
done
