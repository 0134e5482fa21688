#!/usr/bin/env bash
# The main job: builds the command and shows it at work. Until the local platform exists, a
# status report in a throwaway home.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
echo "\$ corvendale-auth -host test.corvendale.example -project demo"
HOME="$home" ./build/corvendale-auth -host test.corvendale.example -project demo || true
