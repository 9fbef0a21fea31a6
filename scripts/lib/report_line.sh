# The outcome of a self-test in one line, read from its report: "self-test passed" or
# "self-test failed: " with the report's error. Prints nothing when REPORT is no regular file (a
# pipe is never read back) or was not written after the file STARTED was made (a run that could
# not write its report leaves an older one in place).
#
#   report_line REPORT STARTED PYTHON
report_line() {
  local report="$1" started="$2" python="$3"
  [ -f "$report" ] && [ "$report" -nt "$started" ] || return 0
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
