#!/usr/bin/env bash
# The line scripts/run.sh prints after a headless run, read from the report.
set -euo pipefail
. "$1/scripts/lib/report_line.sh"
python="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failures=0
expect() {
  local what="$1" want="$2" got="$3"
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s\n  want: %q\n  got:  %q\n' "$what" "$want" "$got"
    failures=$((failures + 1))
  fi
}

touch -d '1 minute ago' "$dir/started"
printf '{"steps": [], "ok": true, "totalMs": 1}' >"$dir/passed.json"
printf '{"steps": [], "ok": false, "totalMs": 1, "error": "the sandbox failed: {\\"state\\":\\"failed\\"}"}' >"$dir/failed.json"
printf 'not json' >"$dir/broken.json"
ln -s passed.json "$dir/link.json"
mkfifo "$dir/fifo"

expect "a passed run" "self-test passed" "$(report_line "$dir/passed.json" "$dir/started" "$python")"
expect "a failed run" 'self-test failed: the sandbox failed: {"state":"failed"}' \
  "$(report_line "$dir/failed.json" "$dir/started" "$python")"
expect "a link to a report" "self-test passed" "$(report_line "$dir/link.json" "$dir/started" "$python")"
# Nothing is said when there is nothing this run wrote to read back; a FIFO is never opened.
expect "a report that is no JSON" "" "$(report_line "$dir/broken.json" "$dir/started" "$python")"
expect "a missing report" "" "$(report_line "$dir/missing.json" "$dir/started" "$python")"
expect "a FIFO" "" "$(report_line "$dir/fifo" "$dir/started" "$python")"
touch -d '2 minutes ago' "$dir/passed.json"
expect "a report older than the run" "" "$(report_line "$dir/passed.json" "$dir/started" "$python")"

[ "$failures" = 0 ]
