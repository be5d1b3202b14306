#!/usr/bin/env bash
# Cross-compiles tfg for 64-bit Windows with Debian's mingw-w64 into
# dist/tfg.exe, one static program that needs no DLL beyond Windows' own,
# and packs dist/tfg-VERSION-win64.zip with the README and the manual as text.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq g++-mingw-w64-x86-64-posix >/dev/null
fi

build=build/windows
mkdir -p "$build" dist
if ! { cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DTFG_TESTS=OFF &&
       cmake --build "$build" -j "$jobs" --target tfg; } >"$build/build.log" 2>&1; then
  echo "The Windows build failed; its log ($build/build.log) ends with:"
  tail -n 40 "$build/build.log"
  exit 1
fi
cp "$build/tfg.exe" dist/tfg.exe

# Only the DLLs every Windows has: the program must run where it is copied.
allowed='^(KERNEL32|msvcrt|USER32|SHELL32|ADVAPI32|api-ms-win-crt-[a-z0-9-]+)\.dll$'
bad=$(x86_64-w64-mingw32-objdump -p dist/tfg.exe | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
if [ -n "$bad" ]; then
  echo "dist/tfg.exe needs DLLs a plain Windows lacks: $bad"
  exit 1
fi

version=$(sed -n 's/.*"tfg v\([0-9.]*\)\\n.*/\1/p' src/app/driver.cpp | head -n 1)
package="dist/tfg-$version-win64"
rm -rf "$package" "$package.zip"
mkdir -p "$package"
cp dist/tfg.exe "$package/"
# Text files with the line ends Windows' own editors expect.
sed 's/$/\r/' README.md >"$package/README.txt"
if command -v groff >/dev/null; then
  groff -man -Tascii -P-c -P-b -P-u man/tfg.1 2>/dev/null | sed 's/$/\r/' >"$package/tfg-manual.txt"
else
  sed 's/$/\r/' man/tfg.1 >"$package/tfg-manual.txt"
fi
(cd dist && cmake -E tar cf "$(basename "$package").zip" --format=zip "$(basename "$package")")
rm -rf "$package"
echo "Windows build done: dist/tfg.exe and $package.zip."
