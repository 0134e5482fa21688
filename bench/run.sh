#!/usr/bin/env bash
# Benchmarks of the built command, printed as a Markdown table (docs/benchmarks.md keeps the last one):
#   bash bench/run.sh
# BENCH_RUNS sets the counted runs of the start-up pair (default 300); CORVENDALE_BIN another
# binary than build/corvendale-auth. Everything runs in throwaway homes against the local
# platform of tests/e2e on loopback. Wall times are medians; "floor" is bench/floor.c, the system
# calls that a status report cannot avoid; "save" is bench/save.c, one durable save of the
# same bytes as config.json (write, fsync, rename, fsync of the directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${CORVENDALE_BIN:-$PWD/build/corvendale-auth}
[ -x "$bin" ] || bash scripts/build.sh >/dev/null
out=$PWD/build/bench
mkdir -p "$out"
cc -O2 -o "$out/floor" bench/floor.c
cc -O2 -o "$out/pair" bench/pair.c
cc -O2 -o "$out/save" bench/save.c
work=$(mktemp -d)
runs=${BENCH_RUNS:-300}
host=test.corvendale.example
project=/home/user/src/project-000000

# The local platform, accepting the token records that make-state.mjs writes.
coproc platform { node bench/platform.mjs bench-token-0 bench-token-1 bench-token-2 bench-token-3; }
trap 'exec {platform[1]}>&-; wait; rm -rf "$work"' EXIT
read -r penv <&"${platform[0]}"
proxy=$(node -e 'console.log(JSON.parse(process.argv[1]).HTTPS_PROXY)' "$penv")
cafile=$(node -e 'console.log(JSON.parse(process.argv[1]).SSL_CERT_FILE)' "$penv")

# A home whose state directory holds N projects and connections and E expired attempts; sets H
# and USE (the connection of the second project).
home() {
  H="$work/home-$1-$2"
  rm -rf "$H"
  USE=$(node bench/make-state.mjs "$H/.qocorvendale" "$1" "$2")
}

# pair RUNS COMMAND... -- FLOOR...: sets A_MS, A_KIB, B_MS, RATIO.
pair() {
  local n=$1 res
  shift
  res=$(HOME="$H" HTTPS_PROXY="$proxy" SSL_CERT_FILE="$cafile" "$out/pair" "$n" $((n / 10 + 1)) "$@")
  A_MS=$(awk '/^A /{sub("wall_ms=","",$2); print $2}' <<<"$res")
  A_KIB=$(awk '/^A /{sub("peak_kib=","",$4); print $4}' <<<"$res")
  B_MS=$(awk '/^B /{sub("wall_ms=","",$2); print $2}' <<<"$res")
  RATIO=$(awk '/^ratio/{sub("wall=","",$3); print $3}' <<<"$res")
}

kib() { echo $(($(stat -c %s "$1") / 1024)); }
calc() { awk "BEGIN{printf \"$1\", $2}"; }

echo "Machine: $(nproc) cores, Linux $(uname -r); $(date -u +%Y-%m-%d)"
echo

# What a status run loads: none of the optional libraries may be among them.
home 10 0
loaded=$(HOME="$H" LD_DEBUG=files "$bin" -host "$host" -project "$project" 2>&1 >/dev/null |
  sed -n 's/.*file=\([^ ]*\).*\[0\].*/\1/p' | sort -u | xargs -n1 basename | tr '\n' ' ')
echo "Needed at load time: $(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
echo "Loaded by a status run: $loaded"
if grep -Eq 'curl|ssl|crypto|secret|glib' <<<"$loaded"; then
  echo "FAULT: a status run loaded an optional library" >&2
  exit 1
fi
echo

echo "| measure | config.json | runs | corvendale-auth | reference | ratio | peak memory | growth |"
echo "|---|---|---|---|---|---|---|---|"
pair "$runs" "$bin" -host "$host" -project "$project" -- "$out/floor" "$H/.qocorvendale"
echo "| start-up: status report (\"configured\") | 10 projects | $runs | $A_MS ms | floor $B_MS ms | **$RATIO** (goal ≤ 1.2) | $A_KIB KiB | |"
# The same pair timed by hyperfine (runs one command after the other), as a cross-check.
HOME="$H" hyperfine -N --warmup 20 --runs "$runs" --export-json "$out/startup.json" \
  "$bin -host $host -project $project" "$out/floor $H/.qocorvendale" >/dev/null 2>&1
echo "| start-up, timed by hyperfine | 10 projects | $runs | $(node -e '
  const r = require(process.argv[1]).results;
  const ms = (x) => (x.median * 1000).toFixed(3);
  console.log(`${ms(r[0])} ms | floor ${ms(r[1])} ms | ${(r[0].median / r[1].median).toFixed(3)}`);' "$out/startup.json") | | |"

# Growth: time above the 10-project run per KiB of file, and peak memory above it per byte.
# Goals: a report at most 2x its floor with 1000 projects and 30x with 100,000 (peak memory at
# most 2x the file above the 10-project run); -disconnect at most 4x one durable save of the
# same bytes.
declare -A base_ms base_kib
for n in 10 1000 100000; do
  home "$n" 0
  size=$(kib "$H/.qocorvendale/config.json")
  r=$((n >= 100000 ? 10 : n >= 1000 ? 50 : 100))
  for what in status use disconnect; do
    case $what in
      status) args=(); label="status report"; reference=("$out/floor" "$H/.qocorvendale") ;;
      use) args=(-use "$USE" -replace); label="-use (token check, one save)"; reference=("$out/floor" "$H/.qocorvendale") ;;
      disconnect) args=(-disconnect); label="-disconnect (one save)"; reference=("$out/save" "$H/.qocorvendale/config.json") ;;
    esac
    pair "$r" "$bin" -host "$host" -project "$project" "${args[@]}" -- "${reference[@]}"
    case $what in
      status) ref="floor $B_MS ms" ;;
      disconnect) ref="save $B_MS ms" ;;
      *) ref="" ;;
    esac
    if [ "$n" = 10 ]; then
      base_ms[$what]=$A_MS base_kib[$what]=$A_KIB
      growth=""
    else
      growth="$(calc '%.1f' "($A_MS - ${base_ms[$what]}) * 1000 / $size") µs/KiB; memory $(calc '%.2f' "($A_KIB - ${base_kib[$what]}) / $size")x file"
    fi
    ratio=$RATIO
    case "$what $n" in
      "status 1000") ratio="**$RATIO** (goal ≤ 2)" ;;
      "status 100000") ratio="**$RATIO** (goal ≤ 30)"; growth="$growth (goal ≤ 2x)" ;;
      "disconnect 100000") ratio="**$RATIO** (goal ≤ 4)" ;;
      use*) ratio="" ;;
    esac
    echo "| $label | $n projects, $size KiB | $r | $A_MS ms | $ref | $ratio | $A_KIB KiB | $growth |"
  done
done

# The sweep saves the whole configuration once per removed attempt (each save: write, fsync,
# rename, fsync of the directory).
for n in 10 1000; do
  walls=()
  for rep in 1 2 3; do
    home "$n" 1000
    walls+=("$({ HOME="$H" /usr/bin/time -f '%e %M' "$bin" -host "$host" -project "$project" >/dev/null; } 2>&1 | tail -1)")
  done
  med=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 2p)
  echo "| sweep of 1000 expired attempts | $n projects, $(kib "$H/.qocorvendale/config.json") KiB | 3 | $(calc '%.0f' "${med% *} * 1000") ms | | | ${med#* } KiB | $(calc '%.2f' "${med% *}") ms per attempt |"
done

# A whole sign-in beside the same requests made by curl through the same proxy; on the disk,
# and in a home on tmpfs, where fsync costs nothing, to show what durability costs.
exec {platform[1]}>&-
wait
trap 'rm -rf "$work"' EXIT
for where in disk tmpfs; do
  tmp=$work
  [ "$where" = tmpfs ] && tmp=$(mktemp -d /dev/shm/corvendale-bench-XXXXXX)
  res=$(TMPDIR="$tmp" node bench/signin.mjs "$bin" 20)
  [ "$where" = tmpfs ] && rm -rf "$tmp"
  row=$(node -e '
    const r = JSON.parse(process.argv[1]);
    const f = (o) => `${o.start} + ${o["pending poll"]} + ${o.connect} ms`;
    console.log(`| ${r.runs} | ${f(r.command)} | curl ${f(r.curl)} | **${r.ratio}** (goal ≤ 1) |`);' "$res")
  echo "| sign-in: start, pending poll, connect (home on $where) | | ${row#| }  | |"
done
