#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer and runs each
# for a bounded time: the proxy's decoders (the page's request and argument objects, base64
# bodies) and the reader of the agent tools' configuration files. Exits non-zero on a crash, a
# leak or a failed check.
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

# The agent tools' configuration files: the golden files as seeds, and text near the reader's edges.
mkdir -p "$out/json-corpus"
for f in tests/agents/golden/*/*.json; do
  cp "$f" "$out/json-corpus/golden-$(basename "$(dirname "$f")")-$(basename "$f")"
done
printf '%s' '{"a": -0, "b": 1E5, "c": 1.10, "a": [1e-7, 18446744073709551616]}' > "$out/json-corpus/seed-numbers"
printf '%s' '["\ud83c\udf0a", "\u00e9", "\/"]' > "$out/json-corpus/seed-escapes"
printf '\xef\xbb\xbf{}' > "$out/json-corpus/seed-bom"

build/fuzz/tests/agents/fuzz_json_document -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$out/json.dict" -print_final_stats=1 -artifact_prefix="$out/json-" "$out/json-corpus"
