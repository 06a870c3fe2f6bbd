#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# "deps.sh build" leaves out what only the test scripts use (clang, lld and its
# sanitizer runtimes, zbarimg that reads the shown QR codes back); "deps.sh
# bench" adds valgrind, whose callgrind counts the instructions per receipt in
# scripts/bench.sh's long mode.
set -euo pipefail
PKGS=(cmake g++ make ccache mold libiniparser-dev libgtest-dev libgmock-dev libbenchmark-dev pkg-config python3 libqrcodegen-dev libpng-dev libsqlite3-dev sqlite3 libssl-dev libbluetooth-dev libboost-regex-dev libpugixml-dev libcurl4-openssl-dev openssl zlib1g-dev fonts-roboto-unhinted libfreetype-dev nlohmann-json3-dev libcxx-serial-dev libinih-dev libjsonparser-dev tzdata)
[ "${1:-}" = build ] || PKGS+=(clang lld libclang-rt-14-dev zbar-tools)
[ "${1:-}" = bench ] && PKGS+=(valgrind)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
