#!/usr/bin/env bash
# The Windows installer and the signatures, as a vendor makes them: a throw-away code-signing
# certificate from a test authority; the .msi made by the msi target's own script with it (as a
# PKCS#12 file and its password file) and the .zip by cpack with it (as a PEM certificate and
# key); every program and the .msi carry an Authenticode signature that osslsigncode verifies
# against the test authority and refuses against another. Then, under Wine, the .msi installs
# quietly, the installed vqr03-cli.exe runs, the Start-menu shortcut and the Add/Remove Programs
# entry (name, version, publisher) are there, and an uninstall leaves none of them behind.
#
#   windows_msi_test.sh WINE CMAKE CPACK BUILD_DIR VERSION PRODUCT COMPANY MSI_SCRIPT -- DEFINITION...
#
# DEFINITION... are the msi target's settings for MSI_SCRIPT (-DNAME=VALUE); the test adds its
# own output, staging folder and signing settings after them, which win.
set -uo pipefail
wine="$1"
cmake="$2"
cpack="$3"
build="$4"
version="$5"
product="$6"
company="$7"
msi_script="$8"
shift 9
definitions=("$@")
for tool in openssl osslsigncode msiextract; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
export WINEDEBUG=-all
# Wine would add the shortcut to this machine's desktop menus: not from a test.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
dir=$(mktemp -d)
installed=""
uninstall() {
  [ -n "$installed" ] && "$wine" msiexec /x "$installed" /qn >/dev/null 2>&1
  installed=""
}
trap 'uninstall; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- A test authority, another one, and a code-signing certificate from the first.
# shellcheck source-path=SCRIPTDIR source=../support/test_certificates.sh
source "$(dirname "$0")/../support/test_certificates.sh"
mkdir -p "$dir/tls"
cat >"$dir/tls/signer.cnf" <<'CNF'
[req]
distinguished_name = subject
prompt = no
[subject]
CN = VQR03 test code signing
O = VQR03 test vendor
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
CNF
if ! { make_test_ca "$dir/tls" ca && make_test_ca "$dir/tls" stranger &&
  openssl req -new -newkey rsa:2048 -nodes -config "$dir/tls/signer.cnf" \
    -keyout "$dir/tls/signer.key" -out "$dir/tls/signer.csr" &&
  openssl x509 -req -in "$dir/tls/signer.csr" -CA "$dir/tls/ca.pem" -CAkey "$dir/tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/tls/signer.cnf" -extensions signer \
    -out "$dir/tls/signer.pem" &&
  printf 'test password\n' >"$dir/tls/password" &&
  openssl pkcs12 -export -in "$dir/tls/signer.pem" -inkey "$dir/tls/signer.key" \
    -certfile "$dir/tls/ca.pem" -passout "file:$dir/tls/password" -out "$dir/tls/signer.p12"
} >"$dir/tls/openssl.log" 2>&1; then
  echo "FAIL: openssl could not make the certificates"
  cat "$dir"/tls/*.log
  exit 1
fi

# --- The .msi, signed from the PKCS#12 file, and the .zip, signed from the certificate and key.
msi="$dir/out/vqr03-$version-x64.msi"
if ! "$cmake" "${definitions[@]}" -DSTAGE="$dir/stage" -DOUTPUT="$msi" \
  -DSIGN_PKCS12="$dir/tls/signer.p12" -DSIGN_PASSWORD_FILE="$dir/tls/password" -DSIGN_CERT= \
  -DSIGN_KEY= -P "$msi_script" >"$dir/msi.log" 2>&1; then
  cat "$dir/msi.log"
  fail "the msi script failed"
  exit 1
fi
if ! "$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$dir/zip" \
  -D CPACK_VQR_SIGN_CERT="$dir/tls/signer.pem" -D CPACK_VQR_SIGN_KEY="$dir/tls/signer.key" \
  -D CPACK_VQR_SIGN_PKCS12= -D CPACK_VQR_SIGN_PASSWORD_FILE= >"$dir/zip.log" 2>&1; then
  cat "$dir/zip.log"
  fail "cpack failed"
  exit 1
fi
mkdir -p "$dir/from-msi" "$dir/from-zip"
(cd "$dir/from-msi" && msiextract "$msi" >/dev/null) || fail "msiextract failed"
(cd "$dir/from-zip" && "$cmake" -E tar xf "$dir/zip/vqr03-$version-win64.zip") || fail "the .zip does not unpack"

cmp -s "$(find "$dir/from-msi" -name README.txt | head -n 1)" "$dir/from-zip/README.txt" ||
  fail "the .msi's README.txt is not the .zip's"

# --- The signatures. FILE | AUTHORITY | WANTED: verified or refused
signed=("$msi")
for exe in vqr03.exe vqr03-cli.exe; do
  signed+=("$(find "$dir/from-msi" -name "$exe" | head -n 1)" "$dir/from-zip/$exe")
done
for file in "${signed[@]}"; do
  for case in "ca|verified" "stranger|refused"; do
    IFS='|' read -r authority wanted <<<"$case"
    if osslsigncode verify -CAfile "$dir/tls/$authority.pem" -in "$file" >"$dir/verify.log" 2>&1; then
      got=verified
    else
      got=refused
    fi
    if [ "$got" != "$wanted" ]; then
      fail "${file#"$dir"/}: signature $got against the $authority authority, wanted $wanted"
      cat "$dir/verify.log"
    fi
  done
done
grep -qF "VQR03 test code signing" <(osslsigncode verify -CAfile "$dir/tls/ca.pem" -in "$msi" 2>&1) ||
  fail "the .msi's signature does not name the signer"

# --- Install, run, uninstall under Wine.
folder="C:\\Program Files\\$product"
unix_folder=$("$wine" winepath -u "$folder" 2>/dev/null | tr -d '\r')
prefix_c=$("$wine" winepath -u 'C:\' 2>/dev/null | tr -d '\r')
shortcuts() { find "$prefix_c" -name "$product.lnk" -path '*Start Menu*' 2>/dev/null; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The values of the Add/Remove Programs entry that names the product, one per line.
entry() {
  "$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    awk -v name="DisplayName    REG_SZ    $product" '
      /^HKEY_/ { if (found) exit; block = ""; next }
      { block = block $0 "\n"; if (index($0, name)) found = 1 }
      END { if (found) printf "%s", block }'
}
[ -z "$(shortcuts)" ] && [ ! -e "$unix_folder" ] ||
  fail "the product is installed before the test installs it ($unix_folder)"

"$wine" msiexec /i "$msi" /qn >"$dir/install.log" 2>&1
status=$?
installed="$msi"
[ "$status" = 0 ] || { fail "msiexec /i: exit $status"; cat "$dir/install.log"; }
for file in vqr03.exe vqr03-cli.exe README.txt licenses/CLI11.txt licenses/GPL-3.txt; do
  [ -f "$unix_folder/$file" ] || fail "not installed: $folder\\$file"
done
got=$("$wine" "$folder\\vqr03-cli.exe" --version 2>&1 | tr -d '\r')
[[ $got == "vqr03-cli $version"* ]] || fail "installed vqr03-cli.exe --version: '$got'"
link=$(shortcuts)
[ -n "$link" ] || fail "no Start-menu shortcut $product.lnk"
[ -z "$link" ] || grep -qaF "vqr03.exe" "$link" || fail "the shortcut $link does not start vqr03.exe"
key=$(entry)
for value in "DisplayName    REG_SZ    $product" "DisplayVersion    REG_SZ    $version" \
  "Publisher    REG_SZ    $company"; do
  grep -qF -- "$value" <<<"$key" || fail "Add/Remove Programs entry lacks '$value'"
done

"$wine" msiexec /x "$msi" /qn >"$dir/uninstall.log" 2>&1
status=$?
installed=""
[ "$status" = 0 ] || { fail "msiexec /x: exit $status"; cat "$dir/uninstall.log"; }
[ ! -e "$unix_folder" ] || fail "left after uninstall: $unix_folder: $(ls -A "$unix_folder")"
[ -z "$(shortcuts)" ] || fail "left after uninstall: $(shortcuts)"
[ -z "$link" ] || [ ! -e "$(dirname "$link")" ] || fail "left after uninstall: $(dirname "$link")"
[ -z "$(entry)" ] || fail "left after uninstall: the Add/Remove Programs entry"

[ "$failures" -eq 0 ] && echo "$(basename "$msi"): signed, installed, ran and uninstalled cleanly"
[ "$failures" -eq 0 ]
