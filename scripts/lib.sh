# Shared by the project's scripts: package set-up on a fresh Debian 12
# machine, and the build folders' names.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
_apt_updated=0

log() { printf '\n==> %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are not installed yet.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  if [ "$_apt_updated" -eq 0 ]; then
    as_root apt-get update -qq -o DPkg::Lock::Timeout=600
    _apt_updated=1
  fi
  # The lock timeout lets two scripts that install at once wait for each other.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

need_architecture() {
  if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
    as_root dpkg --add-architecture "$1"
    _apt_updated=0
  fi
}

# pymodbus, the independent master of the end-to-end tests. Debian's package
# only recommends serial_asyncio, which its serial client imports.
PYMODBUS_PACKAGES=(python3-pymodbus python3-serial-asyncio)

# The host program's web page (--http) is served by Debian's cpp-httplib.
# Its tests drive the page in a headless chromium through selenium.
HOST_WEB_PACKAGES=(libcpp-httplib-dev)
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium fonts-dejavu-core)

# What every build of the project needs.
BASE_PACKAGES=(build-essential cmake pkg-config qtbase5-dev libgtest-dev libgmock-dev googletest)
