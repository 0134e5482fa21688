#!/usr/bin/env bash
# CTest: the manual page says what the documents say about what a caller relies on, so that one
# cannot be changed without the other. Compared, each as a set:
# - the flags: the page's SYNOPSIS, its OPTIONS and the invocations tables of docs/callers.md
#   and of the installed command's README (docs/installed-readme.md);
# - the status words with their exit statuses: the page's OUTPUT, the README's record table, the
#   loop table of docs/callers.md and the record table of the installed command's README;
# - the hosts with their environments: data/environments.tsv, the page's -host entry and the
#   host table of docs/callers.md;
# - the environment variables: the page's ENVIRONMENT and the table of docs/state-and-security.md.
# Fails naming every difference, and a list it cannot find (a renamed heading or table must not
# leave nothing to compare).
# Usage: man_page_agrees_test.sh [SOURCE-TREE]   (default: the tree this script is in)
set -euo pipefail
export LC_ALL=C
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
page=docs/corvendale-auth.1.in
readme=README.md
callers=docs/callers.md
state=docs/state-and-security.md
installed=docs/installed-readme.md
environments=data/environments.tsv
cd "$root"
for f in "$page" "$readme" "$callers" "$state" "$installed" "$environments"; do
  [ -f "$f" ] || { echo "$f: no such file under $root"; exit 1; }
done
differences=0

# The lines of one section of the page (.SH NAME or .SH "NAME").
section() {
  awk -v want="$1" '/^\.SH /{ t = $0; sub(/^\.SH +/, "", t); gsub(/"/, "", t); on = (t == want); next } on' "$page"
}

# The tags of a section's list: the line after each .TP or .TQ.
tags() {
  section "$1" | awk 'tag { print; tag = 0; next } /^\.(TP|TQ)([ \t]|$)/ { tag = 1 }'
}

# The words a tag line sets in type, one per line: the macro and its quoted pieces dropped,
# roff's escapes of "-" and of nothing undone.
words() {
  sed -E 's/^\.[A-Za-z]+[ \t]*//; s/"[^"]*"/ /g; s/\\-/-/g; s/\\&//g' | tr -s ' \t' '\n\n' | grep -v '^$' || true
}

# The body rows of the Markdown table of FILE whose header row starts with HEADER.
rows() {
  awk -v head="$2" 'index($0, head) == 1 { on = 1; getline; next } on && /^\|/ { print; next } on { exit }' "$1"
}

# Flags named in text: a dash and a lower-case word, after a space, "[", "`" or the line start.
flags_in() {
  { grep -oE '(^|[][ `])-[a-z][a-z-]*' || true; } | sed -E 's/^[][ `]//'
}

# "word exit" for each status word of a table's rows: double-quoted words of the first column
# and the digit of the second.
statuses_in() {
  awk -F'|' '{ code = $3; gsub(/[^0-9]/, "", code); s = $2
    while (match(s, /"[a-z_]+"/)) { print substr(s, RSTART + 1, RLENGTH - 2), code; s = substr(s, RSTART + RLENGTH) } }'
}

# Compares two lists (one item a line) as sets and reports what only one of them holds.
compare() {
  local what=$1 name_a=$2 list_a=$3 name_b=$4 list_b=$5
  if [ -z "$list_a" ]; then
    echo "$what: none found in $name_a"; differences=$((differences + 1)); return
  fi
  if [ -z "$list_b" ]; then
    echo "$what: none found in $name_b"; differences=$((differences + 1)); return
  fi
  local a b only
  a=$(sort -u <<<"$list_a")
  b=$(sort -u <<<"$list_b")
  only=$(comm -23 <(echo "$a") <(echo "$b") | paste -sd, - | sed 's/,/, /g')
  if [ -n "$only" ]; then
    echo "$what in $name_a but not in $name_b: $only"; differences=$((differences + 1))
  fi
  only=$(comm -13 <(echo "$a") <(echo "$b") | paste -sd, - | sed 's/,/, /g')
  if [ -n "$only" ]; then
    echo "$what in $name_b but not in $name_a: $only"; differences=$((differences + 1))
  fi
}

# Flags.
page_synopsis=$(section SYNOPSIS | sed 's/\\-/-/g' | flags_in)
page_options=$(tags OPTIONS | words | grep -E '^-[a-z]' || true)
callers_flags=$(rows "$callers" '| Invocation |' | flags_in)
compare flags "$page (SYNOPSIS)" "$page_synopsis" "$page (OPTIONS)" "$page_options"
compare flags "$page (OPTIONS)" "$page_options" "$callers (invocations)" "$callers_flags"
installed_flags=$(rows "$installed" '| Invocation |' | flags_in)
compare flags "$page (OPTIONS)" "$page_options" "$installed (invocations)" "$installed_flags"

# Status words, each with its exit status.
page_statuses=$(tags OUTPUT | awk '{ line = $0; code = "?"
    if (match(line, /\([0-9]\)/)) code = substr(line, RSTART + 1, 1)
    sub(/^\.[A-Za-z]+[ \t]*/, "", line); gsub(/"[^"]*"/, " ", line)
    n = split(line, w, /[ \t]+/); for (i = 1; i <= n; i++) if (w[i] != "") print w[i], code }')
readme_statuses=$(rows "$readme" '| Status | Exit |' | statuses_in)
callers_statuses=$(rows "$callers" '| Status | Exit |' | statuses_in)
as_exit() { sed -E 's/ (.*)/ (exit \1)/'; }
compare "status words" "$page (OUTPUT)" "$(as_exit <<<"$page_statuses")" \
  "$readme (record table)" "$(as_exit <<<"$readme_statuses")"
compare "status words" "$page (OUTPUT)" "$(as_exit <<<"$page_statuses")" \
  "$callers (the loop)" "$(as_exit <<<"$callers_statuses")"
installed_statuses=$(rows "$installed" '| Status | Exit |' | statuses_in)
compare "status words" "$page (OUTPUT)" "$(as_exit <<<"$page_statuses")" \
  "$installed (records)" "$(as_exit <<<"$installed_statuses")"

# Hosts, each with its environment, as "host (environment)".
table_hosts=$(awk -F'\t' 'NF >= 2 && $1 !~ /^#/ { print tolower($1) " (" $2 ")" }' "$environments")
page_hosts=$(section OPTIONS |
  awk '/^\.(TP|TQ)([ \t]|$)/ { tag = 1; body = 0; next } tag { body = ($0 ~ /\\-host([ \t"]|$)/); tag = 0; next } body' |
  sed 's/\\-/-/g' | tr '\n' ' ' |
  { grep -oE '[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+ \("[a-z-]+"\)' || true; } | tr -d '"' | tr 'A-Z' 'a-z')
callers_hosts=$(rows "$callers" '| Host |' | awk -F'|' '{ h = $2; e = $3; gsub(/[ `]/, "", h); gsub(/[ "]/, "", e); print tolower(h) " (" e ")" }')
compare hosts "$environments" "$table_hosts" "$page (the -host entry)" "$page_hosts"
compare hosts "$environments" "$table_hosts" "$callers (hosts)" "$callers_hosts"

# Environment variables.
page_variables=$(tags ENVIRONMENT | words | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' || true)
state_variables=$(rows "$state" '| Variable |' | awk -F'|' '{ print $2 }' | { grep -oE '`[A-Za-z_][A-Za-z0-9_]*`' || true; } | tr -d '`')
compare "environment variables" "$page (ENVIRONMENT)" "$page_variables" "$state (environment variables)" "$state_variables"

if [ "$differences" -gt 0 ]; then
  echo "$differences difference(s): make the manual page and the documents say the same"
  exit 1
fi
