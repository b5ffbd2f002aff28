#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's archive only.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail

pkgs=(
  cmake ninja-build g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  gcc-multilib wine wine32:i386 wine64 wine32-tools:i386 libwine-dev:i386 fonts-wine
  pcscd libpcsclite-dev libpcsclite1:i386 vsmartcard-vpcd pcsc-tools opensc
  xvfb xauth python3 locales ghostscript poppler-utils rsync
  mscompress fonts-dejavu-core fonts-liberation iproute2
  libssl-dev libssl-dev:i386 libisal-dev zlib1g-dev
)

missing=()
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ $need_i386 -eq 1 ]; then
  [ $need_i386 -eq 0 ] || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Wine takes its ANSI code page (1251) and its file-name conversion from the locale: with the
# locale merely named, Cyrillic file names cannot be made; generated, both work.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  if grep -q '^# *ru_RU.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
