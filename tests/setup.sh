#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks (Debian
# packages), when it can: as root, or through sudo without a password.
# Without them the build fails (compiler, CMake, GoogleTest) or the tests
# that need them are skipped and counted as skipped (mkgmap, a JDK, Python,
# strace, the SVG renderer).
set -uo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v mkgmap >/dev/null || need+=(mkgmap)
command -v javac >/dev/null || need+=(default-jdk-headless)
command -v python3 >/dev/null || need+=(python3)
command -v strace >/dev/null || need+=(strace)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
command -v xmllint >/dev/null || need+=(libxml2-utils)
[ ${#need[@]} -eq 0 ] && exit 0

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    run_as_root=(sudo -n)
  else
    echo "Missing: ${need[*]} (not root, no sudo): install them with apt-get; until then the tests that need them are skipped."
    exit 0
  fi
fi
echo "Installing what the tests need: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! { "${run_as_root[@]}" apt-get update -qq && "${run_as_root[@]}" apt-get install -y -qq "${need[@]}"; } >/dev/null 2>&1; then
  echo "Could not install ${need[*]}; the tests that need them are skipped."
fi
exit 0
