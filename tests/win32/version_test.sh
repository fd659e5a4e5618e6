#!/bin/sh
# vqr03.exe --version, a window program, says its version, update server and trusted keys
# wherever it was started from: into its standard output when that is redirected, on the console
# of the command prompt that started it (Wine's, on a pseudo-terminal), and in a message box
# when it has neither (the driver reads the box and presses OK).
#
#   version_test.sh PREFIX WINE VQR03_EXE DRIVER_EXE
set -u
wine=$2
exe=$3
driver=$4
. "$(dirname "$0")/wine_prefix.sh" "$1"
wineserver="$(dirname "$wine")/wineserver"
failures=0

# check NAME TEXT: TEXT holds the three lines of the version.
check() {
  first=$(printf '%s\n' "$2" | grep -m 1 '^vqr03 ')
  server=$(printf '%s\n' "$2" | grep -m 1 '^update server: https\{0,1\}://.*/$')
  keys=$(printf '%s\n' "$2" | grep -m 1 '^trusted keys: [0-9]')
  if [ -z "$first" ] || [ -z "$server" ] || [ -z "$keys" ]; then
    echo "FAIL: $1: '$2'"
    failures=$((failures + 1))
  fi
}

# Redirected: the three lines, as UTF-8 lines.
"$wine" "$exe" --version >"$out" 2>/dev/null
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: redirected: exit $status"; failures=$((failures + 1)); }
check "redirected" "$(tr -d '\r' <"$out")"
[ "$(wc -l <"$out")" -eq 3 ] || { echo "FAIL: redirected: not three lines"; failures=$((failures + 1)); }

# From a command prompt: script(1) gives cmd a terminal, which Wine turns into a console.
windows_path=$("$wine" winepath -w "$exe" 2>/dev/null | tr -d '\r')
script -qec "'$wine' cmd /c '$windows_path' --version" /dev/null >"$out"
check "console" "$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$out" | tr -d '\r')"

# From the desktop (no console, output not redirected): a message box. The Wine server of the
# steps before has no display; this one starts with Xvfb's.
"$wineserver" -k 2>/dev/null
"$wineserver" -w
box=$(xvfb-run -a -s "-screen 0 1024x768x24" sh -c \
  "'$wine' '$exe' --version >/dev/null 2>&1 & '$wine' '$driver' version 2>/dev/null; status=\$?; wait; exit \$status")
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: message box: driver exit $status, '$box'"; failures=$((failures + 1)); }
check "message box" "$(printf '%s\n' "$box" | tr -d '\r' | sed 's/ | /\n/g')"

"$wineserver" -k 2>/dev/null
"$wineserver" -w
[ "$failures" -eq 0 ] && echo "the version shows redirected, on a console and in a box"
[ "$failures" -eq 0 ]
