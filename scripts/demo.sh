#!/usr/bin/env bash
# The main job: builds the command and shows a whole sign-in as a caller runs it, against the
# bundled local platform (a loopback proxy, the environment service, a real OAuth server) with
# a headless browser approving for the user; then a second project reuses the connection.
# Everything it starts runs on 127.0.0.1 (in a loopback-only network namespace where one can be
# made) and is stopped when it ends. Its progress goes to standard error: on a fresh machine the
# first run installs Debian's and Node's packages and builds everything, which takes minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
say() { echo "demo: $*" >&2; }
took() { echo "$((SECONDS - $1)) s"; }

say "checking the Debian and Node packages that the build and the demo need (scripts/setup.sh)"
t=$SECONDS
bash scripts/setup.sh
say "packages ready after $(took "$t")"

say "building the command into build/ (under a minute on a fresh machine; quick once built)"
t=$SECONDS
# The build's own lines are many; a line at each quarter shows that it moves.
bash scripts/build.sh --command | awk -v next_mark=25 '
  match($0, /^\[ *[0-9]+%\]/) {
    pct = substr($0, RSTART + 1, RLENGTH - 3) + 0
    if (pct >= next_mark) {
      printf "demo: build %d%% done\n", pct > "/dev/stderr"
      while (next_mark <= pct) next_mark += 25
    }
  }'
say "built after $(took "$t")"

say "signing in against the local platform (a headless browser approves for the user)"
t=$SECONDS
# The private session bus chatters on stderr (and so does Chromium on it); the rest passes.
bash scripts/with-keyring.sh bash tests/e2e/isolated.sh node tests/e2e/demo.js 2> >(grep -v '^dbus-daemon\[' >&2)
say "sign-in shown in $(took "$t"); the whole demo took $(took "$started")"
