#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are missing; installs nothing else.
# Usage: scripts/install-deps.sh program|build|test|bench|windows ...
# program: what the program itself needs to build; build: what the tests and the
# benchmarks add to build; test: what running every test adds; bench: profiling;
# windows: what cross-building the Windows program alone needs.
set -euo pipefail

declare -A sets=(
  [program]="cmake make g++ pkg-config libboost-context-dev libgtk-3-dev"
  [build]="libgtest-dev libgmock-dev libbenchmark-dev libboost-fiber-dev valgrind"
  [test]="xvfb xauth xdotool x11-utils imagemagick python3 gdb libx11-dev g++-mingw-w64-x86-64-posix googletest wine wine64 fonts-wine"
  [bench]="linux-perf"
  [windows]="cmake make g++-mingw-w64-x86-64-posix"
)

wanted=()
for set in "$@"; do
  [[ -n "${sets[$set]+x}" ]] || { echo "install-deps: unknown set '$set'" >&2; exit 2; }
  read -r -a packages <<<"${sets[$set]}"
  wanted+=("${packages[@]}")
done

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this system has no apt; install these packages by hand: ${wanted[*]}" >&2
  exit 1
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
