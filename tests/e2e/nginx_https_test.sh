#!/usr/bin/env bash
# The whole update against nginx over HTTPS, as a vendor would publish it: a certificate
# authority and a server certificate made here, an update tree built, signed and verified with
# vqr-pack, nginx serving it on a free loopback port, and vqr03-cli updating a simulated device
# from it with the vendor's public key trusted. Then the refusals: a tampered image, a catalog
# signed by an untrusted key or not signed, and a certificate the updater must not accept; each
# leaves the device untouched, as do an image of another release, an expired catalog and an
# image signed for no release.
# Usage: nginx_https_test.sh PATH_TO_VQR_PACK PATH_TO_VQR03_CLI
# Exit 77 (skipped) when nginx is not installed; NGINX names another nginx binary.
set -uo pipefail
pack="$1"
cli="$2"
if [ ! -x "${NGINX:-/usr/sbin/nginx}" ]; then
  echo "SKIP: nginx is not installed (${NGINX:-/usr/sbin/nginx} missing): apt-get install nginx-light"
  exit 77
fi
for tool in openssl curl cmp od minisign; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

dir="$(mktemp -d)"
# shellcheck source-path=SCRIPTDIR source=nginx_lib.sh
source "$(dirname "$0")/nginx_lib.sh"
trap 'nginx_stop; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run DESCRIPTION COMMAND...: runs it, its output in $dir/out and $dir/err, its exit in $got.
run() {
  local what="$1"
  shift
  "$@" >"$dir/out" 2>"$dir/err" </dev/null
  got=$?
  echo "--- $what: exit $got" >>"$dir/transcript"
  cat "$dir/out" "$dir/err" >>"$dir/transcript"
}
must() {  # must DESCRIPTION COMMAND...: a preparation step that has to succeed
  local what="$1"
  shift
  run "$what" "$@"
  [ "$got" = 0 ] && return 0
  echo "FAIL: $what: exit $got"
  cat "$dir/out" "$dir/err"
  exit 1
}
# in_order FILE DESCRIPTION LINE...: FILE holds each LINE exactly, in this order.
in_order() {
  local file="$1" what="$2" after=0 line at
  shift 2
  for line in "$@"; do
    at="$(tail -n "+$((after + 1))" "$file" | grep -nxF -m1 -- "$line" | cut -d: -f1)"
    if [ -z "$at" ]; then
      fail "$what: no line '$line' after line $after"
      cat "$file"
      return
    fi
    after=$((after + at))
  done
}

# --- The certificates: our authority, the server's certificate for 127.0.0.1 and localhost,
# one for another host name, and an authority nobody uses for the server.
# shellcheck source-path=SCRIPTDIR source=../support/test_certificates.sh
source "$(dirname "$0")/../support/test_certificates.sh"
mkdir -p "$dir/tls"
if ! { make_test_ca "$dir/tls" ca && make_test_server "$dir/tls" server ca &&
  make_test_server "$dir/tls" elsewhere ca "DNS:updates.invalid" &&
  make_test_ca "$dir/tls" stranger; }; then
  echo "FAIL: openssl could not make the certificates"
  cat "$dir"/tls/*.log
  exit 1
fi

# --- The device: a 256-byte information page, generation 3, model E2E1, whose images live in
# Pool3Ex (the model's third character). Its fresh flash is erased with the page at 8175.
model=E2E1
pool=Pool3Ex
head -c 256 /dev/zero >"$dir/info"
printf '\003' | dd of="$dir/info" bs=1 seek=7 conv=notrunc status=none
printf '%s' "$model" | dd of="$dir/info" bs=1 seek=12 conv=notrunc status=none
head -c $((8192 * 256)) /dev/zero | tr '\0' '\377' >"$dir/fresh.flash"
dd if="$dir/info" of="$dir/fresh.flash" bs=256 seek=8175 conv=notrunc status=none

# --- The update tree: two fixed images (rows 0 and 1, newer than the device's versions 0) and
# one optional image (the default choice), each of random data at its first sector.
tree="$dir/sites/good"
mkdir -p "$tree/Door3" "$tree/$pool"
images=(T0E2E115.bin V1E2E123.bin C2E2E134.bin)
declare -A first=([T0E2E115.bin]=2 [V1E2E123.bin]=8 [C2E2E134.bin]=16)
declare -A bytes=([T0E2E115.bin]=$((4096 + 3 * 256)) [V1E2E123.bin]=8192 [C2E2E134.bin]=1024)
entries=()
for name in "${images[@]}"; do
  head -c "${bytes[$name]}" /dev/urandom >"$dir/$name.data"
  must "image $name" "$pack" image --model "$model" --first "${first[$name]}" \
    --in "$dir/$name.data" --out "$tree/$pool/$name"
  entries+=("@$tree/$pool/$name:e2e $name")
done
must "catalog" "$pack" catalog --model "$model" --out "$tree/Door3/$model.Bin" "${entries[@]}"
must "keygen" "$pack" keygen --secret "$dir/vendor.key" --public "$dir/vendor.pub"
must "keygen, another key" "$pack" keygen --secret "$dir/other.key" --public "$dir/other.pub"
# Release 7, its catalog offered for 30 days. The first image is signed with the standard
# minisign tool, which writes the same fields: vendors are not tied to vqr-pack.
must "sign" "$pack" sign --secret "$dir/vendor.key" --release 7 --expires 30 \
  "$tree/Door3/$model.Bin" "$tree/$pool/${images[1]}" "$tree/$pool/${images[2]}"
must "sign with minisign" minisign -S -s "$dir/vendor.key" -m "$tree/$pool/${images[0]}" \
  -t "$(printf 'file:%s\trelease:7' "${images[0]}")"
must "verify the signed tree" "$pack" verify "$tree" --public "$dir/vendor.pub"

# The broken sites, each a copy of the good one. The first image the run downloads is changed
# in one byte after signing; the catalog re-signed by a key the updater does not trust; the
# catalog's signature missing. vqr-pack verify refuses each.
cp -r "$tree" "$dir/sites/tampered"
victim="$dir/sites/tampered/$pool/${images[0]}"
old="$(od -An -tu1 -j100 -N1 "$victim" | tr -d ' ')"
printf '%b' "\\$(printf '%03o' $((old ^ 0xA5)))" | dd of="$victim" bs=1 seek=100 conv=notrunc status=none
cp -r "$tree" "$dir/sites/untrusted"
rm "$dir/sites/untrusted/Door3/$model.Bin.minisig"
must "sign with another key" "$pack" sign --secret "$dir/other.key" \
  "$dir/sites/untrusted/Door3/$model.Bin"
cp -r "$tree" "$dir/sites/unsigned"
rm "$dir/sites/unsigned/Door3/$model.Bin.minisig"
# The release rules: an image of the next release beside this release's catalog; the catalog
# signed (by minisign) with an expiry in the past; an image signed with minisign's default
# comment, which names no release.
cp -r "$tree" "$dir/sites/mixed"
must "sign an image of release 8" "$pack" sign --secret "$dir/vendor.key" --release 8 \
  "$dir/sites/mixed/$pool/${images[1]}"
cp -r "$tree" "$dir/sites/expired"
must "sign an expired catalog" minisign -S -s "$dir/vendor.key" -m "$dir/sites/expired/Door3/$model.Bin" \
  -t "$(printf 'file:%s.Bin\trelease:7\texpires:1700000000' "$model")"
cp -r "$tree" "$dir/sites/unbound"
must "sign an image without a release" minisign -S -s "$dir/vendor.key" \
  -m "$dir/sites/unbound/$pool/${images[2]}"
for site in tampered untrusted unsigned mixed expired unbound; do
  run "verify the $site site" "$pack" verify "$dir/sites/$site" --public "$dir/vendor.pub"
  [ "$got" = 1 ] || fail "vqr-pack verify of the $site site: exit $got, wanted 1"
done

# --- nginx on a free loopback port.
servers() {
  cat <<CONF
  # Addressed by IP (no server name sent): the certificate for 127.0.0.1 and localhost.
  server {
    listen 127.0.0.1:$nginx_port ssl default_server;
    ssl_certificate $dir/tls/server.pem;
    ssl_certificate_key $dir/tls/server.key;
    root $dir/sites;
  }
  # Asked for as localhost: a certificate from our authority for another host name.
  server {
    listen 127.0.0.1:$nginx_port ssl;
    server_name localhost;
    ssl_certificate $dir/tls/elsewhere.pem;
    ssl_certificate_key $dir/tls/elsewhere.key;
    root $dir/sites;
  }
CONF
}
nginx_start "$dir/nginx" servers "good/Door3/$model.Bin" "$dir/tls/ca.pem" || exit 1
port=$nginx_port
curl -s --cacert "$dir/tls/ca.pem" -o "$dir/probe" "https://127.0.0.1:$port/good/Door3/$model.Bin"
cmp -s "$dir/probe" "$tree/Door3/$model.Bin" || fail "nginx serves another catalog"
base="https://127.0.0.1:$port"

# update SITE [VARIABLE=VALUE...]: the whole update from SITE with the vendor's key trusted.
update() {
  local site="$1"
  shift
  rm -f "$dir/flash"
  run "update from $site $*" env -u VQR_CA_FILE "$@" "$cli" --simulate "$dir/info" \
    --sim-flash-out "$dir/flash" --server "$site" --trust "$dir/vendor.pub" --yes --wait 5
}

# --- The whole update: every image at its sectors, each file and its signature fetched.
update "$base/good/" VQR_CA_FILE="$dir/tls/ca.pem"
[ "$got" = 0 ] || { fail "update: exit $got, wanted 0"; cat "$dir/out" "$dir/err"; }
in_order "$dir/out" "update" "device: 版本 : [ 0000 ]" \
  "message [更新完成]: OK\\n拔線＋離開程式\\nGoodbye."
for name in "${images[@]}"; do
  cmp -s -n "${bytes[$name]}" -i "$((first[$name] * 4096)):0" "$dir/flash" "$dir/$name.data" ||
    fail "update: the flash lacks $name's data at sector ${first[$name]}"
  for file in "$name" "$name.minisig"; do
    grep -q "\"GET /good/$pool/$file HTTP/1.1\" 200 " "$dir/nginx/access.log" ||
      fail "update: nginx did not serve $pool/$file"
  done
done
grep -q "\"GET /good/Door3/$model.Bin.minisig HTTP/1.1\" 200 " "$dir/nginx/access.log" ||
  fail "update: nginx did not serve the catalog's signature"

# --- The refusals. Each: exit 1, the numbered error after its message, one stderr line naming
# the file and the cause, and the device untouched.
# SITE | VQR_CA_FILE | DESCRIPTION | MESSAGE LINES IN ORDER (;-separated) | STDERR TEXT
refusals=(
  "$base/tampered/|$dir/tls/ca.pem|an image changed after signing|message [執行時錯誤]: 錯誤碼: 0402 -12|$pool/${images[0]}: signature refused: the signature does not match the file"
  "$base/untrusted/|$dir/tls/ca.pem|a catalog signed by an untrusted key|message [執行時錯誤]: 錯誤碼: 0302 -12;message [錯誤分析]: 請檢查網路連線後重試|Door3/$model.Bin: signature refused: the signature is from a key that is not trusted"
  "$base/unsigned/|$dir/tls/ca.pem|a catalog without its signature|message [執行時錯誤]: 錯誤碼: 0302 -12;message [錯誤分析]: 請檢查網路連線後重試|Door3/$model.Bin.minisig: the server answered HTTP 404"
  "$base/mixed/|$dir/tls/ca.pem|an image of another release|message [執行時錯誤]: 錯誤碼: 0402 -16|$pool/${images[1]}: signature refused: the image is of release 8, its catalog of release 7"
  "$base/expired/|$dir/tls/ca.pem|an expired catalog|message [執行時錯誤]: 錯誤碼: 0302 -17|Door3/$model.Bin: signature refused: the catalog expired at 2023-11-14 22:13:20 UTC; this computer's clock says "
  "$base/unbound/|$dir/tls/ca.pem|an image signed for no release|message [執行時錯誤]: 錯誤碼: 0402 -12|$pool/${images[2]}: signature refused: the trusted comment names no release"
  "$base/good/||the system's authorities only|message [網路問題]: 無法鏈結伺服器!;message [執行時錯誤]: 錯誤碼: 0302 -9|Door3/$model.Bin: the server's certificate was not accepted"
  "$base/good/|$dir/tls/stranger.pem|another authority|message [網路問題]: 無法鏈結伺服器!;message [執行時錯誤]: 錯誤碼: 0302 -9|Door3/$model.Bin: the server's certificate was not accepted"
  "https://localhost:$port/good/|$dir/tls/ca.pem|a certificate for another host name|message [網路問題]: 無法鏈結伺服器!;message [執行時錯誤]: 錯誤碼: 0302 -9|Door3/$model.Bin: the server's certificate was not accepted"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r site ca what messages cause <<<"$row"
  IFS=';' read -r -a lines <<<"$messages"
  if [ -n "$ca" ]; then update "$site" VQR_CA_FILE="$ca"; else update "$site"; fi
  [ "$got" = 1 ] || { fail "$what: exit $got, wanted 1"; cat "$dir/out" "$dir/err"; }
  in_order "$dir/out" "$what" "${lines[@]}"
  grep -qF "vqr03-cli: $site$cause" "$dir/err" ||
    { fail "$what: no stderr line naming '$cause'"; cat "$dir/err"; }
  cmp -s "$dir/flash" "$dir/fresh.flash" || fail "$what: the device's flash was changed"
done
# The expired catalog's second box says when it expired, for a user whose clock is wrong.
update "$base/expired/" VQR_CA_FILE="$dir/tls/ca.pem"
grep -qF 'message [錯誤分析]: 更新目錄已於 2023-11-14 22:13:20 UTC 到期\n本機時鐘: ' "$dir/out" ||
  { fail "an expired catalog: no box saying when it expired"; cat "$dir/out"; }

echo "$failures failure(s)"
[ "$failures" = 0 ] || { echo "--- transcript"; cat "$dir/transcript"; echo "--- nginx"; cat "$dir/nginx/error.log"; }
[ "$failures" = 0 ]
