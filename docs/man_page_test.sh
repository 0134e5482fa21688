#!/usr/bin/env bash
# CTest: the man page renders without a single warning of groff (what man -l shows a user).
# Usage: man_page_test.sh PAGE
set -euo pipefail
command -v groff >/dev/null || { echo "skipped: groff is not installed (Debian: groff-base)"; exit 77; }
warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$1" 2>&1)
[ -z "$warnings" ] || { echo "$1: $warnings"; exit 1; }
