#!/bin/sh
# Installs every Debian package that building and testing need.
# Idempotent: prints nothing and touches nothing when all is present.
set -e

PACKAGES="
cmake make ninja-build pkg-config
g++ clang libclang-rt-dev
g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev liblzma-dev xz-utils
wine64 fonts-wine xvfb xauth x11-utils imagemagick
zip unzip p7zip-full strace libarchive-tools time python3 python3-pefile
osslsigncode openssl
dpkg-dev file lintian
locales
qemu-system-x86 qemu-utils mmdebstrap
"

# A package counts as there when dpkg has it installed, in any architecture
# and whatever apt's selection for it says (a held package reads "hold ok
# installed"). Each name above is a real package, never one that another
# only provides: dpkg knows nothing installed under a provided name, so it
# would be missing, and apt run, every time.
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
