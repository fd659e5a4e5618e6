#!/usr/bin/env bash
# The version resources of both Windows programs, read back as Windows reads them (under Wine,
# by version_resources.exe): the four translations (zh-TW, en, ja, zh-CN), each with the maker's
# names as the build was configured (VQR_COMPANY_NAME, VQR_PRODUCT_NAME, VQR_COPYRIGHT), the
# version, and the description in its language; and an icon in each program.
#
#   version_resources_test.sh WINE READER VQR03_EXE VQR03_CLI_EXE VERSION QUAD COMPANY PRODUCT COPYRIGHT
set -uo pipefail
wine="$1"
reader="$2"
window="$3"
cli="$4"
version="$5"
quad="$6"
company="$7"
product="$8"
copyright="$9"
export WINEDEBUG=-all
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# PROGRAM | BLOCK | DESCRIPTION
descriptions=(
  "vqr03|040404b0|VQR03 韌體更新程式"
  "vqr03|040904b0|VQR03 Firmware Updater"
  "vqr03|041104b0|VQR03 ファームウェア更新プログラム"
  "vqr03|080404b0|VQR03 固件更新程序"
  "vqr03-cli|040404b0|VQR03 韌體更新程式 (命令列)"
  "vqr03-cli|040904b0|VQR03 Firmware Updater (command line)"
  "vqr03-cli|041104b0|VQR03 ファームウェア更新プログラム (コマンドライン)"
  "vqr03-cli|080404b0|VQR03 固件更新程序 (命令行)"
)
for exe in "$window" "$cli"; do
  program=$(basename "$exe" .exe)
  if ! "$wine" "$reader" "$exe" 2>"$dir/err" | tr -d '\r' >"$dir/$program.got"; then
    fail "$program: the resources cannot be read: $(cat "$dir/err")"
    continue
  fi
  : >"$dir/$program.want"
  for row in "${descriptions[@]}"; do
    IFS='|' read -r name block description <<<"$row"
    [ "$name" = "$program" ] || continue
    cat >>"$dir/$program.want" <<LINES
$block CompanyName=$company
$block FileDescription=$description
$block FileVersion=$quad
$block InternalName=$program
$block LegalCopyright=$copyright
$block OriginalFilename=$program.exe
$block ProductName=$product
$block ProductVersion=$version
LINES
  done
  grep -v '^icons=' "$dir/$program.got" >"$dir/$program.strings"
  if ! cmp -s "$dir/$program.want" "$dir/$program.strings"; then
    fail "$program.exe: its version strings differ (- expected, + found):"
    diff -u "$dir/$program.want" "$dir/$program.strings" | tail -n +3
  fi
  icons=$(sed -n 's/^icons=//p' "$dir/$program.got")
  [ "${icons:-0}" -ge 1 ] || fail "$program.exe carries no icon"
done
[ "$failures" -eq 0 ] && echo "both programs: 4 translations of their version strings, and an icon"
[ "$failures" -eq 0 ]
