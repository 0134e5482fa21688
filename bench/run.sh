#!/usr/bin/env bash
# Benchmarks of the built command, printed as Markdown tables (docs/benchmarks.md keeps the last
# ones):
#   bash bench/run.sh
# BENCH_RUNS sets the counted runs of the start-up pair (default 300); BENCH_BUSY=N runs N copies
# of bench/busy.c beside every measurement (a core each, reading and writing 64 MiB), for the
# figures of a busy machine; BENCH_MILLION=0 leaves out the states of 1,000,000 projects;
# CORVENDALE_BIN names another binary than build/corvendale-auth (a copy of it is measured).
# Everything runs in throwaway homes against the local platform of tests/lib on loopback. Times
# are medians of whole processes and every ratio is the median of pairs run in turn
# (bench/pair.c): "floor" is bench/floor.c, the system calls that a status report cannot avoid,
# reading the whole file; "save" is bench/save.c, one durable save of the same bytes as
# config.json (write, fsync, rename, fsync of the directory); "save + check" is that save and
# then the account check of the token with the curl tool, through the same proxy.
set -euo pipefail
cd "$(dirname "$0")/.."
built=${CORVENDALE_BIN:-$PWD/build/corvendale-auth}
[ -x "$built" ] || bash scripts/build.sh >/dev/null
out=$PWD/build/bench
mkdir -p "$out"
# Each command is measured as a copy written in one pass, as an installer writes it: the file a
# linker leaves lies in the page cache in other pieces, and a run of 10 projects measured 4 to 5%
# slower from that alone. The copy is renamed into place, so that CORVENDALE_BIN may name the
# copy an earlier run left.
bin=$out/corvendale-auth
cp "$built" "$bin.new" && mv "$bin.new" "$bin"
for tool in floor pair save busy; do
  cc -O2 -o "$out/$tool.linked" "bench/$tool.c"
  cp "$out/$tool.linked" "$out/$tool"
done
work=$(mktemp -d)
runs=${BENCH_RUNS:-300}
busy=${BENCH_BUSY:-0}
million=${BENCH_MILLION:-1}
host=test.corvendale.example
project=/home/user/src/project-000000

# The local platform, accepting the token records that make-state.mjs writes; the load, if any.
coproc platform { node bench/platform.mjs bench-token-0 bench-token-1 bench-token-2 bench-token-3; }
loads=()
stop() {
  [ ${#loads[@]} -gt 0 ] && kill "${loads[@]}" 2>/dev/null
  rm -rf "$work"
}
trap 'exec {platform[1]}>&-; wait "$platform_PID"; stop' EXIT
read -r penv <&"${platform[0]}"
proxy=$(node -e 'console.log(JSON.parse(process.argv[1]).HTTPS_PROXY)' "$penv")
cafile=$(node -e 'console.log(JSON.parse(process.argv[1]).SSL_CERT_FILE)' "$penv")
for ((i = 0; i < busy; i++)); do
  "$out/busy" &
  loads+=($!)
done

# A home whose state directory holds N projects and E expired attempts, each project with a
# connection of its own (SHARED 0) or naming two of SHARED connections; sets H, USE (the "test"
# connection of the second project), CONFIG and MB (its size in MB, 10^6 bytes).
home() {
  H="$work/home-$1-$2-${3:-0}"
  rm -rf "$H"
  USE=$(node --max-old-space-size=8192 bench/make-state.mjs "$H/.qocorvendale" "$1" "$2" "${3:-0}")
  CONFIG=$H/.qocorvendale/config.json
  MB=$(awk "BEGIN{printf \"%.3f\", $(stat -c %s "$CONFIG") / 1e6}")
}

# pair RUNS COMMAND... -- REFERENCE...: sets A_MS, A_KIB, B_MS, RATIO.
pair() {
  local n=$1 res
  shift
  res=$(HOME="$H" HTTPS_PROXY="$proxy" SSL_CERT_FILE="$cafile" "$out/pair" "$n" $((n / 10 + 1)) "$@")
  A_MS=$(awk '/^A /{sub("wall_ms=","",$2); print $2}' <<<"$res")
  A_KIB=$(awk '/^A /{sub("peak_kib=","",$4); print $4}' <<<"$res")
  B_MS=$(awk '/^B /{sub("wall_ms=","",$2); print $2}' <<<"$res")
  RATIO=$(awk '/^ratio/{sub("wall=","",$3); print $3}' <<<"$res")
}

calc() { awk "BEGIN{printf \"$1\", $2}"; }
# verdict VALUE GOAL: the value in bold beside its goal, and whether it is met.
verdict() { calc "**%.3f** (goal ≤ $2: %s)" "$1, ($1 <= $2) ? \"met\" : \"not met\""; }

status=(-host "$host" -project "$project")
echo "Machine: $(nproc) cores, Linux $(uname -r); $(date -u +%Y-%m-%d); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $busy busy processes of bench/busy.c beside the runs"
echo

# What a status run loads: none of the optional libraries may be among them.
home 10 0
loaded=$(HOME="$H" LD_DEBUG=files "$bin" "${status[@]}" 2>&1 >/dev/null |
  sed -n 's/.*file=\([^ ]*\).*\[0\].*/\1/p' | sort -u | xargs -n1 basename | tr '\n' ' ')
echo "Needed at load time: $(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
echo "Loaded by a status run: $loaded"
if grep -Eq 'curl|ssl|crypto|secret|glib' <<<"$loaded"; then
  echo "FAULT: a status run loaded an optional library" >&2
  exit 1
fi
echo

echo "| goal | config.json | pairs | corvendale-auth | reference | ratio | peak memory |"
echo "|---|---|---|---|---|---|---|"
pair "$runs" "$bin" "${status[@]}" -- "$out/floor" "$H/.qocorvendale"
base_ms=$A_MS base_kib=$A_KIB
echo "| status report at most 1.10x the floor | 10 projects | $runs | $A_MS ms | floor $B_MS ms | $(verdict "$RATIO" 1.10) | $A_KIB KiB |"
# The same pair timed by hyperfine (runs one command after the other), as a cross-check.
HOME="$H" hyperfine -N --warmup 20 --runs "$runs" --export-json "$out/startup.json" \
  "$bin ${status[*]}" "$out/floor $H/.qocorvendale" >/dev/null 2>&1
echo "| the same, timed by hyperfine | 10 projects | $runs | $(node -e '
  const r = require(process.argv[1]).results;
  const ms = (x) => (x.median * 1000).toFixed(3);
  console.log(`${ms(r[0])} ms | floor ${ms(r[1])} ms | ${(r[0].median / r[1].median).toFixed(3)}`);' "$out/startup.json") | |"
pair 100 "$bin" "${status[@]}" -disconnect -- "$out/save" "$CONFIG"
base_save_kib=$A_KIB

home 1000 0
pair 100 "$bin" "${status[@]}" -- "$out/floor" "$H/.qocorvendale"
echo "| status report at most 1.25x the floor | 1,000 projects, $MB MB | 100 | $A_MS ms | floor $B_MS ms | $(verdict "$RATIO" 1.25) | $A_KIB KiB |"

# The large states: a status report, -disconnect (a save of the same bytes) and, with a
# connection each, -use of another project's connection with -replace (the token checked, then
# one save). Growth is the time above the 10-project status report per MB of file.
growth_rows=()
memory_rows=()
sizes=(100000)
[ "$million" = 1 ] && sizes+=(1000000)
for n in "${sizes[@]}"; do
  r=$((n >= 1000000 ? 3 : 10))
  for shared in 20 0; do
    home "$n" 0 "$shared"
    if [ "$shared" = 0 ]; then shape="one connection each"; goal=10; else shape="20 shared connections"; goal=8; fi
    what="$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$n") projects, $shape, $MB MB"
    pair "$r" "$bin" "${status[@]}" -- "$out/floor" "$H/.qocorvendale"
    status_ms=$A_MS status_kib=$A_KIB floor_ms=$B_MS
    if [ "$n" = 100000 ]; then
      echo "| status report at most ${goal}x the floor | $what | $r | $A_MS ms | floor $B_MS ms | $(verdict "$RATIO" "$goal") | $A_KIB KiB |"
    else
      echo "| status report (no goal) | $what | $r | $A_MS ms | floor $B_MS ms | $RATIO | $A_KIB KiB |"
    fi
    growth=$(calc '%.3f' "($status_ms - $base_ms) / $MB")
    growth_rows+=("| growth of a status report at most 0.5 ms/MB | $what | $r | $growth ms/MB ($(calc '%.2f' "$MB / ($status_ms - $base_ms)") GB/s) | floor $(calc '%.3f' "$floor_ms / $MB") ms/MB | $(verdict "$growth" 0.5) | |")
    memory_rows+=("| peak memory of a status report (kept at about 1.46x) | $what | $r | $status_kib KiB | | $(calc '%.2f' "($status_kib - $base_kib) * 1024 / ($MB * 1e6)")x the file above 10 projects | |")
    if [ "$shared" = 0 ]; then
      token=$(node -e 'console.log(require(process.argv[1]).access_token)' "$H/.qocorvendale/connections/$USE/oauth.json")
      pair "$r" "$bin" "${status[@]}" -use "$USE" -replace -- sh -c \
        '"$1" "$2" && exec curl -sS --fail-with-body --proxy "$HTTPS_PROXY" --cacert "$SSL_CERT_FILE" -o /dev/null -H "Authorization: Bearer $3" "https://$4/api/user/getQoId/v0"' \
        sh "$out/save" "$CONFIG" "$token" "$host"
      label="-use ID -replace at most 3x a save and the account check"
      [ "$n" = 1000000 ] && label="-use ID -replace (no goal)"
      echo "| $label | $what | $r | $A_MS ms | save + check $B_MS ms | $([ "$n" = 100000 ] && verdict "$RATIO" 3 || echo "$RATIO") | $A_KIB KiB |"
    fi
    pair "$r" "$bin" "${status[@]}" -disconnect -- "$out/save" "$CONFIG"
    label="-disconnect at most 2.5x one durable save"
    [ "$n" = 1000000 ] && label="-disconnect (no goal)"
    echo "| $label | $what | $r | $A_MS ms | save $B_MS ms | $([ "$n" = 100000 ] && verdict "$RATIO" 2.5 || echo "$RATIO") | $A_KIB KiB |"
    memory_rows+=("| peak memory of a saving run (-disconnect) at most 2x the file | $what | $r | $A_KIB KiB | | $(verdict "$(calc '%.3f' "($A_KIB - $base_save_kib) * 1024 / ($MB * 1e6)")" 2) above 10 projects | |")
    rm -rf "$H"
  done
done
printf '%s\n' "${growth_rows[@]}" "${memory_rows[@]}"
echo

# The sweep saves the whole configuration once per removed attempt (each save: write, fsync,
# rename, fsync of the directory).
echo "| sweep | config.json | runs | corvendale-auth | | | peak memory | per attempt |"
echo "|---|---|---|---|---|---|---|---|"
for n in 10 1000; do
  walls=()
  for rep in 1 2 3; do
    home "$n" 1000
    walls+=("$({ HOME="$H" /usr/bin/time -f '%e %M' "$bin" "${status[@]}" >/dev/null; } 2>&1 | tail -1)")
  done
  med=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 2p)
  echo "| sweep of 1000 expired attempts | $n projects, $MB MB | 3 | $(calc '%.0f' "${med% *} * 1000") ms | | | ${med#* } KiB | $(calc '%.2f' "${med% *}") ms |"
done
echo

# A whole sign-in beside the same requests made by curl through the same proxy; on the disk,
# and in a home on tmpfs, where fsync costs nothing, to show what durability costs.
exec {platform[1]}>&-
wait "$platform_PID"
trap stop EXIT
echo "| sign-in | runs | corvendale-auth | curl | ratio |"
echo "|---|---|---|---|---|"
for where in disk tmpfs; do
  tmp=$work
  [ "$where" = tmpfs ] && tmp=$(mktemp -d /dev/shm/corvendale-bench-XXXXXX)
  res=$(TMPDIR="$tmp" node bench/signin.mjs "$bin" 20)
  [ "$where" = tmpfs ] && rm -rf "$tmp"
  row=$(node -e '
    const r = JSON.parse(process.argv[1]);
    const f = (o) => `${o.start} + ${o["pending poll"]} + ${o.connect} ms`;
    console.log(`| ${r.runs} | ${f(r.command)} | curl ${f(r.curl)} | ${r.ratio} |`);' "$res")
  echo "| start, pending poll, connect (home on $where) $row"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
