#!/usr/bin/env bash
# Installs whatever the build and the tests need that this machine lacks (Debian, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -v '^\s*#' scripts/debian-packages.txt | grep -v '^\s*$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  started=$SECONDS
  echo "setup: installing ${#missing[@]} Debian packages (apt-get; a few minutes on a fresh machine): ${missing[*]}" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup: Debian packages installed in $((SECONDS - started)) s" >&2
fi

# Again whenever a package that tests/package.json names is missing (one added since).
node_packages_missing() {
  [ ! -d tests/node_modules ] ||
    ! node -e 'const p = require("./tests/package.json");
      const names = Object.keys({ ...p.dependencies, ...p.devDependencies });
      process.exit(names.every((n) => require("fs").existsSync(`tests/node_modules/${n}/package.json`)) ? 0 : 1);'
}
if [ -f tests/package-lock.json ] && node_packages_missing; then
  started=$SECONDS
  echo "setup: installing Node's packages into tests/node_modules (npm ci)" >&2
  (cd tests && npm ci --no-audit --no-fund --loglevel=error)
  echo "setup: Node's packages installed in $((SECONDS - started)) s" >&2
fi
