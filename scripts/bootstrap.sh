#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Safe to run again: only what is missing is installed, and the package
# lists are refreshed at most once per run.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld libclang-rt-14-dev clang-format clang-tidy python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev zlib1g-dev libpng-dev
  googletest libgtest-dev libbenchmark-dev
  wine wine32:i386 wine64 xvfb xauth
  x11-apps x11-utils xdotool imagemagick x11vnc
  fonts-wine fonts-wqy-microhei fontconfig
)

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  # dpkg-query wants the architecture qualifier as given.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The cross compilers ask for LLD under their own prefix; Debian's package
# installs it only as ld.lld. The build checks that the name answers.
link_lld() {
  local t
  [ -x /usr/bin/ld.lld ] || return 0
  for t in x86_64-w64-mingw32 i686-w64-mingw32; do
    [ -e "/usr/bin/$t-ld.lld" ] || "${sudo_cmd[@]}" ln -s ld.lld "/usr/bin/$t-ld.lld" || true
  done
}

if [ ${#missing[@]} -eq 0 ] && [ -z "${need_update:-}" ]; then
  link_lld
  echo "bootstrap: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
link_lld
echo "bootstrap: done"
