#!/usr/bin/env bash
# What `vqr-pack serve` answers: every file of the server's layout (Door3/MODEL.Bin,
# Pool3Cx/NAME) and the signature beside each (.minisig), byte for byte, and 404 for every
# other path, including files in the folder that are not of the layout and paths that try to
# leave it.
# Usage: serve_routes_test.sh PATH_TO_VQR_PACK
set -uo pipefail
pack="$1"
command -v curl >/dev/null || { echo "FAIL: curl is not installed"; exit 1; }
dir="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A tree of one model (A1B2, pool Pool3Bx), signed, and files beside it that are no part of the
# layout.
tree="$dir/tree"
mkdir -p "$tree/Door3" "$tree/Pool3Bx/sub"
head -c 4096 /dev/urandom >"$dir/main.dat"
{
  "$pack" image --first 2 --in "$dir/main.dat" --out "$tree/Pool3Bx/T0A1B215.bin" &&
    "$pack" catalog --model A1B2 --out "$tree/Door3/A1B2.Bin" "@$tree/Pool3Bx/T0A1B215.bin:main" &&
    "$pack" keygen --secret "$dir/vendor.key" --public "$dir/vendor.pub" &&
    "$pack" sign --secret "$dir/vendor.key" --release 1 --expires 30 "$tree/Door3/A1B2.Bin" \
      "$tree/Pool3Bx/T0A1B215.bin"
} >"$dir/build.log" 2>&1 || { echo "FAIL: the tree could not be built"; cat "$dir/build.log"; exit 1; }
echo secret >"$tree/secret.key"
echo notes >"$tree/Door3/notes.txt"
echo nested >"$tree/Pool3Bx/sub/x.bin"
cp "$tree/Door3/A1B2.Bin" "$tree/Door3/A1B2.bin"

"$pack" serve "$tree" --port 0 >"$dir/serve.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|^serving .* on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$dir/serve.log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
[ -n "$port" ] || { echo "FAIL: serve did not start"; cat "$dir/serve.log"; exit 1; }

# PATH (as sent) | STATUS | FILE UNDER THE TREE IT MUST BE (for 200)
routes=(
  "/Door3/A1B2.Bin|200|Door3/A1B2.Bin"
  "/Door3/A1B2.Bin.minisig|200|Door3/A1B2.Bin.minisig"
  "/Pool3Bx/T0A1B215.bin|200|Pool3Bx/T0A1B215.bin"
  "/Pool3Bx/T0A1B215.bin.minisig|200|Pool3Bx/T0A1B215.bin.minisig"
  "/Door3/B1C2.Bin|404|"
  "/Door3/B1C2.Bin.minisig|404|"
  "/Pool3Bx/V1A1B223.bin|404|"
  "/Pool3Bx/V1A1B223.bin.minisig|404|"
  "/Door3/A1B2.bin|404|"
  "/Door3/A1B2.Bin.minisig.old|404|"
  "/Door3/notes.txt|404|"
  "/Door3/|404|"
  "/secret.key|404|"
  "/Pool3Bx/sub/x.bin|404|"
  "/Pool3Bx/|404|"
  "/Pool3Bx/..|404|"
  "/Pool3Bx/%2e%2e|404|"
  "/Pool3Bx/../secret.key|404|"
  "/Pool3Bx/%2e%2e%2fsecret.key|404|"
  "/Door3/..%2fsecret.key.Bin|404|"
  "/|404|"
)
for row in "${routes[@]}"; do
  IFS='|' read -r path want file <<<"$row"
  rm -f "$dir/body"
  got=$(curl -s --path-as-is -o "$dir/body" -w '%{http_code}' "http://127.0.0.1:$port$path")
  if [ "$got" != "$want" ]; then
    fail "$path: HTTP $got, wanted $want"
  elif [ -n "$file" ] && ! cmp -s "$dir/body" "$tree/$file"; then
    fail "$path: the body is not $file"
  fi
done
echo "${#routes[@]} paths, $failures failure(s)"
[ "$failures" = 0 ]
