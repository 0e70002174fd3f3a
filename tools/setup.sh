#!/usr/bin/env bash
# Installs what the build and tests need on Debian 12. Idempotent and quiet:
# when every package is present it only checks and returns.
#   tools/setup.sh          what the build and tests need
#   tools/setup.sh --peers  only the peer plug-ins and their offline host for `make bench-peers`
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev clang libclang-rt-14-dev lld libcairo2-dev libfreetype-dev)
peers=0
if [ "${1:-}" = "--peers" ]; then
  packages=(lv2file calf-plugins)
  peers=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm fetches the editor's fonts at build time. A Node.js installed some other
# way brings its own npm and is left alone: Debian's npm comes only when no npm
# is found at all.
if [ "$peers" -eq 0 ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages and not root; install them with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
