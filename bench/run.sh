#!/usr/bin/env bash
# Every benchmark in turn.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/read.sh"
[ -f "$here/join.sh" ] && bash "$here/join.sh"
bash "$here/edit.sh"
[ -f "$here/check.sh" ] && bash "$here/check.sh"
[ -f "$here/split.sh" ] && bash "$here/split.sh"
bash "$here/many_inputs.sh"
exit 0
