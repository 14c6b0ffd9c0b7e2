#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libjpeg-turbo-progs  # djpeg and jpegtran judge the JPEGs stamped without coding them again
  libtiff-dev libtiff-tools
  libexiv2-dev
  qt6-base-dev libgl-dev
  libgtest-dev libbenchmark-dev
  desktop-file-utils shared-mime-info
  netpbm
  poppler-utils
  qpdf libqpdf-dev
  libwmf-dev libemf2svg-dev librsvg2-dev
  libwmf-bin emf2svg librsvg2-bin
  fonts-urw-base35  # libwmf plays no metafile, text or not, without its fonts
  python3-pil imagemagick time libimage-exiftool-perl
  libwebp-dev libheif-dev libjxl-dev
  webp libheif-examples libavif-bin libjxl-tools
  parallel  # the command line's recipe for many machines, run by the tests
)

# The fuzz targets (fuzz/run.sh) need clang, its libFuzzer runtime and
# llvm-cov; only that script asks for them.
if [ "${1:-}" = "--fuzz" ]; then packages+=(clang libclang-rt-dev llvm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
