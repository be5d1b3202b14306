#!/usr/bin/env bash
# Installs Wine where it is missing, then runs the differential test of
# tfg.exe against the Linux tfg; the last line is the verdict.
set -uo pipefail
cd "$(dirname "$0")/../.."
if ! command -v wine >/dev/null && ! command -v wine64 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq wine64 wine; } >/dev/null 2>&1 ||
    { echo "Windows check: Wine could not be installed here; skipped."; exit 0; }
fi
mkdir -p build/wine
export WINEPREFIX=$PWD/build/wine/prefix
bash tests/windows/differential.sh build/release/tfg dist/tfg.exe
