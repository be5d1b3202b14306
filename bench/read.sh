#!/usr/bin/env bash
# Reading and listing a container of 10,000 subfiles: both should take well
# under a second. Usage: bench/read.sh [path/to/tfg]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_container.py" "$work/many.img" 2000
echo "container: $(stat -c %s "$work/many.img") bytes, 10000 subfiles"
time_it() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
echo "read only:        $(time_it "$tfg" -E "$work/many.img") s"
echo "read and list:    $(time_it "$tfg" -E -i "$work/many.img") s"
echo "read and list -v: $(time_it "$tfg" -E -i -v "$work/many.img") s"
