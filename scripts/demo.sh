#!/usr/bin/env bash
# The main job: builds the command and shows a whole sign-in as a caller runs it, against the
# bundled local platform (a loopback proxy, the environment service, a real OAuth server) with
# a headless browser approving for the user; then a second project reuses the connection.
# Everything it starts runs on 127.0.0.1 (in a loopback-only network namespace where one can be
# made) and is stopped when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
# The private session bus chatters on stderr (and so does Chromium on it); the rest passes.
bash scripts/with-keyring.sh bash tests/e2e/isolated.sh node tests/e2e/demo.js 2> >(grep -v '^dbus-daemon\[' >&2)
