#!/usr/bin/env bash
# What scripts/run.sh says after a headless run, and the status it ends with: the report's place
# and its outcome line, or that no report was written.
set -euo pipefail
. "$1/scripts/lib/report_line.sh"
python="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failures=0

touch -d '1 minute ago' "$dir/started"
printf '{"steps": [], "ok": true, "totalMs": 1}' >"$dir/passed.json"
printf '{"steps": [], "ok": false, "totalMs": 1, "error": "the sandbox failed: {\\"state\\":\\"failed\\"}"}' >"$dir/failed.json"
printf 'not json' >"$dir/broken.json"
ln -s passed.json "$dir/link.json"
mkfifo "$dir/fifo"
# A run that could not write its report leaves the older one in place.
printf '{"steps": [], "ok": true, "totalMs": 1}' >"$dir/old.json"
touch -d '2 minutes ago' "$dir/old.json"
mkdir "$dir/folder.json"

# what | report | the program's status | what is said (standard output and error) | the run's status
cases=(
  "a passed run|$dir/passed.json|0|run: the report is at $dir/passed.json
self-test passed|0"
  "a failed run|$dir/failed.json|1|run: the report is at $dir/failed.json
self-test failed: the sandbox failed: {\"state\":\"failed\"}|1"
  "a link to a report|$dir/link.json|0|run: the report is at $dir/link.json
self-test passed|0"
  "a report that is no JSON|$dir/broken.json|0|run: the report is at $dir/broken.json|0"
  # A FIFO is never opened: reading one without a writer would not end.
  "a FIFO|$dir/fifo|0|run: the report is at $dir/fifo|0"
  "a missing folder|/no/such/dir/report.json|0|run: no report was written at /no/such/dir/report.json|1"
  "a missing report of a failed run|$dir/missing.json|1|run: no report was written at $dir/missing.json|1"
  "a report older than the run|$dir/old.json|0|run: no report was written at $dir/old.json|1"
  "a folder at the path|$dir/folder.json|0|run: no report was written at $dir/folder.json|1"
  "a program killed by a signal|$dir/missing.json|137|run: no report was written at $dir/missing.json|137"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' what report status want want_status < <(printf '%s\0' "$entry")
  got_status=0
  got="$(report_outcome "$report" "$dir/started" "$python" "$status" 2>&1)" || got_status=$?
  if [ "$got" != "$want" ] || [ "$got_status" != "$want_status" ]; then
    printf 'FAIL %s\n  want: %q (status %s)\n  got:  %q (status %s)\n' "$what" "$want" "$want_status" "$got" "$got_status"
    failures=$((failures + 1))
  fi
done

[ "$failures" = 0 ]
