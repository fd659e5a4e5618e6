# Sourced by the Wine test scripts: runs Wine quietly in the prefix "$1" of the test's own,
# without the Mono or Gecko installer a fresh prefix would start, and gives the script a
# temporary file "$out", removed when it ends.
export WINEPREFIX="$1"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
