#!/usr/bin/env bash
# The command as a caller may start it: with standard streams closed or unwritable. A closed
# standard output must not let the result line land in a state file, and every such run ends
# with exit status 1 and nothing on standard error.
#   standard_streams_test.sh <command> <scratch directory>
set -uo pipefail
cmd=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0

# name, shell redirections, arguments
check() {
  local name=$1 redirect=$2
  shift 2
  local home="$scratch/$name"
  mkdir -m 700 "$home"
  HOME="$home" bash -c "exec \"\$0\" \"\$@\" $redirect" "$cmd" "$@" 2>"$home.err"
  local rc=$?
  if [ "$rc" -ne 1 ]; then
    echo "$name: exit status $rc, not 1"
    failures=$((failures + 1))
  fi
  if [ -s "$home.err" ]; then
    echo "$name: wrote to standard error"
    failures=$((failures + 1))
  fi
  if grep -rlq '"status"' "$home" 2>/dev/null; then
    echo "$name: the result line landed in $(grep -rl '"status"' "$home")"
    failures=$((failures + 1))
  fi
}

check closed_output '>&-' -set-default-storage file
check closed_input_and_output '<&- >&-' -set-default-storage keyring
check closed_output_invalid '>&-' -h
check full_output '>/dev/full' -set-default-storage file
check full_output_invalid '>/dev/full' -host nowhere.example

# A reader that has gone: the write fails with EPIPE, the process is not killed by SIGPIPE.
home="$scratch/gone_reader"
mkdir -m 700 "$home"
HOME="$home" bash -c 'exec 3>&1; "$0" -h | { exec 0<&-; sleep 0.2; }; echo "${PIPESTATUS[0]}" >&3' "$cmd" \
  >"$home.rc" 2>"$home.err"
# The reader may also still be there when the line is written; only a signal death is wrong.
case "$(cat "$home.rc")" in
  1 | 2) ;;
  *) echo "gone_reader: exit status $(cat "$home.rc")"; failures=$((failures + 1)) ;;
esac

exit $((failures > 0))
