#!/usr/bin/env bash
# vqr-pack mirror as a process, against vqr-pack serve and a folder: a tree copied whole and
# checked, its signatures verified; a damaged image or a signature that fails refuses the model
# and leaves nothing of it (nor changes an older copy); names that would leave DIR are refused.
# Usage: vqr_pack_mirror_test.sh PATH_TO_VQR_PACK TEST_DATA_DIR
set -uo pipefail
pack="$1"
data="$2"
dir="$(mktemp -d)"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # expect WANTED_EXIT DESCRIPTION -- COMMAND...
  local want="$1" what="$2"
  shift 3
  timeout 60 "$@" >"$dir/out" 2>"$dir/err" </dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    fail "$what: exit $got, wanted $want"; cat "$dir/out" "$dir/err"
  fi
}
contains() {  # contains TEXT DESCRIPTION: in stdout or stderr
  grep -qF -- "$1" "$dir/out" "$dir/err" || { fail "$2: output lacks '$1'"; cat "$dir/out" "$dir/err"; }
}
files_in() { (cd "$1" 2>/dev/null && find . -type f | sort); }

# The tree of model A1B2, signed for release 5.
cp -r "$data/tree" "$dir/srv"
files=(Door3/A1B2.Bin Pool3Bx/T0A1B215.bin Pool3Bx/C2A1B2234.bin)
expect 0 "keygen" -- "$pack" keygen --secret "$dir/v.key" --public "$dir/v.pub"
expect 0 "keygen of a stranger" -- "$pack" keygen --secret "$dir/s.key" --public "$dir/s.pub"
expect 0 "sign" -- "$pack" sign --secret "$dir/v.key" --release 5 --expires 30 \
  "${files[@]/#/$dir/srv/}"

"$pack" serve "$dir/srv" --port 0 >"$dir/serve.log" 2>&1 &
servers+=($!)
for _ in $(seq 50); do grep -q "serving" "$dir/serve.log" && break; sleep 0.1; done
port="$(sed -n "s#^serving .* on http://127.0.0.1:\([0-9]*\)/\$#\1#p" "$dir/serve.log")"
[ -n "$port" ] || { fail "serve did not start"; cat "$dir/serve.log"; exit 1; }
base="http://127.0.0.1:$port"

# The whole model from the server (its base without the trailing /), signatures copied as
# the server has them; then from the folder itself, signatures checked against the key.
rm -rf "$dir/m"
expect 0 "mirror from $base" -- "$pack" mirror "$base" "$dir/m" --model A1B2
contains "Pool3Bx/T0A1B215.bin (8480 bytes)" "mirror from $base"
for f in "${files[@]}"; do
  cmp -s "$dir/srv/$f" "$dir/m/$f" || fail "$base: $f differs or is missing"
  [ ! -e "$dir/m/$f.minisig" ] || cmp -s "$dir/srv/$f.minisig" "$dir/m/$f.minisig" ||
    fail "$base: $f.minisig differs"
done
for source in "$dir/srv" "file://$dir/srv/"; do
  rm -rf "$dir/m"
  expect 0 "mirror from $source" -- "$pack" mirror "$source" "$dir/m" --model A1B2 \
    --public "$dir/v.pub"
  for f in "${files[@]}"; do
    cmp -s "$dir/srv/$f" "$dir/m/$f" || fail "$source: $f differs or is missing"
    cmp -s "$dir/srv/$f.minisig" "$dir/m/$f.minisig" || fail "$source: $f.minisig differs"
  done
  [ "$(files_in "$dir/m" | wc -l)" = 6 ] || { fail "$source: other files"; files_in "$dir/m"; }
  contains "Pool3Bx/T0A1B215.bin (8480 bytes)" "mirror from $source"
done
expect 0 "the copy passes verify" -- "$pack" verify --public "$dir/v.pub" "$dir/m"

# Every model is named: the layout lists none.
expect 2 "mirror without --model" -- "$pack" mirror "$base" "$dir/none"
contains "--model" "mirror without --model"

# Refusals: nothing of the model is written, and an older copy stays as it was.
cp -r "$dir/m" "$dir/old"
cp -r "$dir/srv" "$dir/bad"
printf '\x5a' | dd of="$dir/bad/Pool3Bx/C2A1B2234.bin" bs=1 seek=100 conv=notrunc status=none
expect 0 "sign the damaged tree" -- "$pack" sign --secret "$dir/v.key" --release 5 --expires 30 \
  "$dir/bad/Pool3Bx/C2A1B2234.bin"
refusal() {  # refusal DESCRIPTION TEXT -- MIRROR ARGUMENTS...: exit 1, TEXT, nothing written
  local what="$1" text="$2"
  shift 3
  rm -rf "$dir/empty"
  expect 1 "$what" -- "$pack" mirror "$@" "$dir/empty" --model A1B2
  contains "$text" "$what"
  [ -z "$(files_in "$dir/empty")" ] || { fail "$what: files left"; files_in "$dir/empty"; }
  expect 1 "$what over an older copy" -- "$pack" mirror "$@" "$dir/m" --model A1B2
  diff <(cd "$dir/old" && find . -type f -exec md5sum {} + | sort) \
    <(cd "$dir/m" && find . -type f -exec md5sum {} + | sort) >/dev/null ||
    fail "$what: the older copy changed"
}
refusal "a damaged image, signed" "C2A1B2234.bin: refused as the updater refuses it" -- "$dir/bad"
refusal "a damaged image, checked by key" "C2A1B2234.bin: refused as the updater refuses it" -- \
  "$dir/bad" --public "$dir/v.pub"
refusal "a stranger's key" "Door3/A1B2.Bin: signature refused" -- "$dir/srv" --public "$dir/s.pub"
mv "$dir/srv/Pool3Bx/T0A1B215.bin.minisig" "$dir/srv/T0.minisig"
refusal "a missing signature" "T0A1B215.bin.minisig: no such file" -- "$dir/srv" \
  --public "$dir/v.pub"
mv "$dir/srv/T0.minisig" "$dir/srv/Pool3Bx/T0A1B215.bin.minisig"
refusal "a missing catalog" "Door3/A1B2.Bin: the server answered HTTP 404" -- "$base/other/"

# Model codes that are no file names never reach the disk.
for model in "../x" "A/B2" "..A1"; do
  expect 1 "model $model" -- "$pack" mirror "$base" "$dir/names" --model "$model"
  [ ! -e "$dir/x" ] && [ ! -e "$dir/names/Door3" ] || fail "model $model wrote something"
done
# A DIR that is a file.
expect 2 "DIR is a file" -- "$pack" mirror "$base" "$dir/v.pub" --model A1B2

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all vqr-pack mirror checks passed"
