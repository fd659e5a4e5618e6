#!/usr/bin/env bash
# The README's "For vendors" walk, run as the README writes it: every command of its shell
# blocks in order (a key pair, a release tree built, signed and verified, published to nginx
# with the README's server block, fetched back over HTTPS, and the updater configured with the
# release preset), with the vendor's host name, server folder and certificate swapped for the
# loopback ones. Lines that act on the machine's own nginx or build the whole tree have stand-ins
# here, each named in a table: a README line that none of the swaps and stand-ins expects fails
# the test, so that the README and this test cannot drift apart. Then a simulated device is
# updated from the published tree by vqr03-cli trusting the vendor's key (the programs of this
# build: the release tree is configured, not built, to keep the test quick), and the release
# preset refuses to configure without an https server and a key.
# Usage: vendor_release_test.sh README SOURCE_DIR CMAKE PATH_TO_VQR_PACK PATH_TO_VQR03_CLI
# Exit 77 (skipped) when nginx is not installed.
set -uo pipefail
readme="$1"
source_dir="$2"
cmake="$3"
pack="$4"
cli="$5"
if [ ! -x "${NGINX:-/usr/sbin/nginx}" ]; then
  echo "SKIP: nginx is not installed (${NGINX:-/usr/sbin/nginx} missing): apt-get install nginx-light"
  exit 77
fi
for tool in openssl curl cmp; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

dir="$(mktemp -d)"
# shellcheck source-path=SCRIPTDIR source=nginx_lib.sh
source "$(dirname "$0")/nginx_lib.sh"
trap 'nginx_stop; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- The section's fenced blocks: blocks/N.sh and blocks/N.nginx, in the README's order.
mkdir -p "$dir/blocks"
awk -v out="$dir/blocks" '
  /^## / { inside = ($0 == "## For vendors") ; next }
  !inside { next }
  /^```/ {
    if (block) { block = ""; next }
    n++; block = out "/" n "." substr($0, 4); printf "" > block; next
  }
  block { print > block }
' "$readme"
ls "$dir"/blocks/*.sh >/dev/null 2>&1 || { echo "FAIL: no shell blocks under '## For vendors' in $readme"; exit 1; }
nginx_blocks=("$dir"/blocks/*.nginx)
[ "${#nginx_blocks[@]}" = 1 ] && [ -f "${nginx_blocks[0]}" ] ||
  { echo "FAIL: not one nginx block under '## For vendors' in $readme"; exit 1; }

# --- The loopback stand-ins for the vendor's machine.
# shellcheck source-path=SCRIPTDIR source=../support/test_certificates.sh
source "$(dirname "$0")/../support/test_certificates.sh"
mkdir -p "$dir/tls" "$dir/work" "$dir/bin" "$dir/srv"
if ! { make_test_ca "$dir/tls" ca && make_test_server "$dir/tls" server ca; }; then
  echo "FAIL: openssl could not make the certificates"
  cat "$dir"/tls/*.log
  exit 1
fi
ln -s "$pack" "$dir/bin/vqr-pack"
ln -s "$cli" "$dir/bin/vqr03-cli"
ln -s "$cmake" "$dir/bin/cmake"
# The firmware's raw sector data the README's image commands read, and where it goes.
declare -A bytes=([main.dat]=$((4096 + 3 * 256)) [boot.dat]=8192 [demo.dat]=1024)
declare -A first=([main.dat]=2 [boot.dat]=8 [demo.dat]=16)
for data in "${!bytes[@]}"; do head -c "${bytes[$data]}" /dev/urandom >"$dir/work/$data"; done

# The README's server block in a configuration of the test's own: its port, certificate and
# folder swapped for the loopback ones. Each swap must find its text.
server_block() {
  sed -e "s|listen 443 ssl;|listen 127.0.0.1:$nginx_port ssl;|" \
    -e "s|/etc/ssl/certs/updates.example.com.pem|$dir/tls/server.pem|" \
    -e "s|/etc/ssl/private/updates.example.com.key|$dir/tls/server.key|" \
    -e "s|/srv/vqr03/|$dir/srv/vqr03/|" "${nginx_blocks[0]}"
}
for text in "listen 443 ssl;" /etc/ssl/certs/updates.example.com.pem \
  /etc/ssl/private/updates.example.com.key "alias /srv/vqr03/;"; do
  grep -qF -- "$text" "${nginx_blocks[0]}" || fail "the README's nginx block lacks '$text'"
done
# Started where the README reloads the machine's nginx: the tree is in place by then.
reload_nginx() {
  nginx_start "$dir/nginx" server_block "vqr03/Door3/A1B2.Bin" "$dir/tls/ca.pem"
}
export CURL_CA_BUNDLE="$dir/tls/ca.pem"

# README line | what runs in its place. Every entry must be met once.
declare -A stand_in=(
  ["sudo nginx -t && sudo systemctl reload nginx"]=reload_nginx
  ["cmake --build --preset release -j2"]=:
  ["(cd build/release && cpack -G DEB)"]=:
)
declare -A met=()

# --- Every line of the shell blocks, in order, in the vendor's working folder.
nginx_port=""
step=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  step=$((step + 1))
  if [ -n "${stand_in[$line]+set}" ]; then
    met[$line]=1
    ${stand_in[$line]} >"$dir/out" 2>&1 || { fail "README line $step: its stand-in failed: $line"; cat "$dir/out"; exit 1; }
    continue
  fi
  if [[ $line == "cmake --preset release "* ]]; then
    # Configured from the source tree into a folder of the test's.
    command="$line -S '$source_dir' -B '$dir/release'"
  else
    command="${line//sudo /}"
    command="${command//\/srv\/vqr03/$dir/srv/vqr03}"
    if [[ $command == *https://updates.example.com/* ]]; then
      [ -n "$nginx_port" ] || fail "README line $step names the vendor's server before nginx runs: $line"
      command="${command//https:\/\/updates.example.com\//https://127.0.0.1:$nginx_port/}"
    fi
  fi
  (cd "$dir/work" && PATH="$dir/bin:$PATH" eval "$command") >"$dir/out" 2>&1
  status=$?
  if [ "$status" != 0 ]; then
    fail "README line $step: exit $status: $line"
    cat "$dir/out"
    exit 1
  fi
done < <(cat "$dir"/blocks/*.sh)
for line in "${!stand_in[@]}"; do
  [ -n "${met[$line]+set}" ] || fail "the README no longer has the line '$line'"
done
[ -n "$nginx_port" ] || { fail "nginx was never started"; exit 1; }
echo "ran $step README lines"

# --- The updater the release preset configured trusts the vendor's key and asks the server the
# README names; the one of this build, told the same, updates a device from the published tree.
key="$(tail -n 1 "$dir/work/vendor.pub")"
grep -qxF "    \"$key\"," "$dir/release/generated/workflow/workflow_trusted_keys.inc" ||
  fail "the release tree does not trust the vendor's key $key"
grep -qxF "VQR_UPDATE_SERVER_BASE:STRING=https://updates.example.com/vqr03/" \
  "$dir/release/CMakeCache.txt" || fail "the release tree does not ask https://updates.example.com/vqr03/"
grep -qxF "BUILD_TESTING:BOOL=OFF" "$dir/release/CMakeCache.txt" || fail "the release tree builds tests"

head -c 256 /dev/zero >"$dir/info"
printf '\003' | dd of="$dir/info" bs=1 seek=7 conv=notrunc status=none
printf 'A1B2' | dd of="$dir/info" bs=1 seek=12 conv=notrunc status=none
VQR_CA_FILE="$dir/tls/ca.pem" "$cli" --simulate "$dir/info" --sim-flash-out "$dir/flash" \
  --server "https://127.0.0.1:$nginx_port/vqr03/" --trust "$dir/work/vendor.pub" --yes \
  --wait 5 >"$dir/out" 2>&1
status=$?
[ "$status" = 0 ] || { fail "update from the published tree: exit $status"; cat "$dir/out"; }
for data in "${!bytes[@]}"; do
  cmp -s -n "${bytes[$data]}" -i "$((first[$data] * 4096)):0" "$dir/flash" "$dir/work/$data" ||
    fail "update: the flash lacks $data at sector ${first[$data]}"
done
for file in Door3/A1B2.Bin Pool3Bx/T0A1B215.bin Pool3Bx/V1A1B223.bin Pool3Bx/C2A1B234.bin; do
  grep -q "\"GET /vqr03/$file.minisig HTTP/1.1\" 200 " "$dir/nginx/access.log" ||
    fail "update: nginx did not serve $file.minisig"
done

# --- The release preset refuses a build without the vendor's server and key, naming both.
# ARGUMENTS | THE CAUSE IT NAMES
refusals=(
  "|VQR_UPDATE_SERVER_BASE is http://127.0.0.1:8303/, not an https URL"
  "-DVQR_UPDATE_SERVER_BASE=http://updates.example.com/vqr03/ -DVQR_TRUSTED_KEYS=$key|VQR_UPDATE_SERVER_BASE is http://updates.example.com/vqr03/, not an https URL"
  "-DVQR_UPDATE_SERVER_BASE=https://updates.example.com/vqr03/|VQR_TRUSTED_KEYS is empty"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r arguments cause <<<"$row"
  rm -rf "$dir/refused"
  # shellcheck disable=SC2086  # the arguments are words
  "$cmake" --preset release $arguments -S "$source_dir" -B "$dir/refused" >"$dir/out" 2>&1
  status=$?
  [ "$status" != 0 ] || fail "release preset with '$arguments': configured"
  for text in "-DVQR_UPDATE_SERVER_BASE=https://" "-DVQR_TRUSTED_KEYS=RW" "$cause"; do
    grep -qF -- "$text" "$dir/out" || { fail "release preset with '$arguments': no '$text'"; cat "$dir/out"; }
  done
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
