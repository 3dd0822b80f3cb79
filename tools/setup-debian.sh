#!/usr/bin/env bash
# Installs what Quorvel needs on Debian 12. Safe to run again; does nothing
# when everything is there.
#
#   tools/setup-debian.sh           everything: building, running and testing
#                                   (unit and end-to-end tests, the Windows
#                                   build under Wine, fuzzing, packaging, the
#                                   Python module and its sweeps on Dask)
#   tools/setup-debian.sh --saver   only building, running and installing the
#                                   Linux saver
set -euo pipefail

# Building the saver, its dialog, its themes and icon, and running it.
saver_packages=(
  cmake g++ make pkg-config
  libsdl2-dev libgtk-3-dev libstb-dev fonts-dejavu-core zlib1g-dev
  xdg-utils
)
# The tests, the benchmarks, the Windows build and its tests, and the package.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xfonts-base xdotool imagemagick xscreensaver
  clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386 zip unzip nsis
  python3 time
  chromium
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pandas
  python3-distributed python3-pytest python3-matplotlib python3-tqdm
  dpkg-dev file appstream desktop-file-utils man-db mandoc lintian
  fonts-wine
)

case "${1:-}" in
  --saver) packages=("${saver_packages[@]}") ;;
  "") packages=("${saver_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--saver]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Only the Windows tests need 32-bit packages (Wine).
for p in "${missing[@]}"; do
  if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    break
  fi
done
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
