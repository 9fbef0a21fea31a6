# The outcome of a self-test in one line, read from its report: "self-test passed" or
# "self-test failed: " with the report's error; nothing when the report is no JSON object.
#   report_line REPORT PYTHON
report_line() {
  local report="$1" python="$2"
  "$python" - "$report" <<'PY' || true
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        report = json.load(f)
except (OSError, ValueError):
    sys.exit(0)
if not isinstance(report, dict):
    sys.exit(0)
if report.get("ok") is True:
    print("self-test passed")
else:
    print("self-test failed: " + str(report.get("error", "")))
PY
}

# What the run script says after a headless run that ended with STATUS: where the report is and its
# outcome line, or that no report was written at REPORT. A report this run wrote is a regular file
# written after the file STARTED was made (a run that could not write its report leaves an older
# one in place); a path that is neither a regular file nor a folder (a pipe, /dev/stdout) took the
# report as it was written and is never read back. Returns the status the run ends with: STATUS,
# or 1 in place of 0 when no report was written.
#   report_outcome REPORT STARTED PYTHON STATUS
report_outcome() {
  local report="$1" started="$2" python="$3" status="$4"
  if [ -f "$report" ] && [ "$report" -nt "$started" ]; then
    echo "run: the report is at $report"
    report_line "$report" "$python"
  elif [ -e "$report" ] && [ ! -f "$report" ] && [ ! -d "$report" ]; then
    echo "run: the report is at $report"
  else
    echo "run: no report was written at $report" >&2
    [ "$status" != 0 ] || status=1
  fi
  return "$status"
}
