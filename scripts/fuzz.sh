#!/usr/bin/env bash
# Builds the libFuzzer target for the proxy's decoders (the page's request and argument objects,
# base64 bodies) with AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a bounded
# time. Exits non-zero on a crash, a leak or a failed check.
#
#   scripts/fuzz.sh [SECONDS]      default 60; FUZZ_OUT names the work folder (default build/fuzz/run)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
out="${FUZZ_OUT:-build/fuzz/run}"
mkdir -p "$out/corpus"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzzer=build/fuzz/tests/api/fuzz_api_request

# Seeds: a request as the page sends one, its argument objects, and bodies near the decoder's edges.
seed() { printf '%s' "$2" > "$out/corpus/seed-$1"; }
seed request '{"id":7,"method":"POST","url":"http://127.0.0.1:4000/v1/sandboxes","headers":[["authorization","Bearer x"],["content-type","application/json"]],"body":"eyJuYW1lIjoiYSJ9"}'
seed request-null-body '{"id":18446744073709551615,"method":"get","url":"u","headers":[],"body":null}'
seed fetch-args '{"request":{"id":1,"method":"HEAD","url":"u","headers":[["a","b"]]},"onEvent":{"id":3}}'
seed abort-args '{"id":12}'
seed base64 'Zm9vYmFy'
seed base64-pad1 'Zm9vYmE='
seed base64-pad2 'Zm9vYg=='
seed base64-bad 'Zh=='

cat > "$out/json.dict" <<'DICT'
"{"
"}"
"["
"]"
":"
","
"null"
"true"
"-1"
"1.5"
"1e3"
"\"id\""
"\"method\""
"\"url\""
"\"headers\""
"\"body\""
"\"request\""
"\\u0000"
"\\ud800"
"="
"=="
"+/"
DICT

"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$out/json.dict" -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus"
