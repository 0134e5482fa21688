#!/usr/bin/env bash
# CTest: every relative link of the project's Markdown files reaches a file, and a link to a
# heading ("file.md#heading") reaches a heading of that file, named as GitHub names its anchors
# (lower case, punctuation dropped, spaces as hyphens). Links in code are not links; links with a
# scheme (https:, mailto:) are not checked. Fails naming each link that goes nowhere.
# Usage: links_test.sh [SOURCE-TREE]   (default: the tree this script is in)
set -euo pipefail
export LC_ALL=C
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# The text of a Markdown file without its fenced code blocks and code spans.
prose() {
  awk '/^[ \t]*```/ { fenced = !fenced; next } !fenced' "$1" | sed -E 's/`[^`]*`//g'
}

# The anchors of a Markdown file's headings.
anchors() {
  prose "$1" | sed -nE 's/^#{1,6}[ \t]+(.*[^ \t])[ \t]*#*[ \t]*$/\1/p' |
    tr 'A-Z' 'a-z' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

broken=0
checked=0
while IFS= read -r file; do
  dir=$(dirname "$file")
  while IFS= read -r link; do
    target=${link#](}
    target=${target%)}
    target=${target%% *}  # a title after the address
    case "$target" in
      [a-zA-Z]*:*) continue ;;
    esac
    checked=$((checked + 1))
    path=${target%%#*}
    anchor=
    [[ "$target" == *'#'* ]] && anchor=${target#*#}
    if [ -z "$path" ]; then
      resolved=$file
    else
      resolved=$dir/$path
    fi
    if [ ! -e "$resolved" ]; then
      echo "$file: the link ($target) reaches no file"; broken=$((broken + 1)); continue
    fi
    if [ -n "$anchor" ] && ! anchors "$resolved" | grep -qxF -- "$anchor"; then
      echo "$file: the link ($target) reaches no heading of $resolved"; broken=$((broken + 1))
    fi
  done < <(prose "$file" | { grep -oE '\]\([^)]+\)' || true; })
done < <(find . \( -name .git -o -name node_modules -o -path './build*' -o -path './dist' \) -prune \
  -o -name '*.md' -type f -print | sed 's|^\./||' | sort)

if [ "$broken" -gt 0 ]; then
  echo "$broken of $checked relative links go nowhere"
  exit 1
fi
[ "$checked" -gt 0 ] || { echo "no relative link found under $root"; exit 1; }
