#!/usr/bin/env bash
# Prepares a machine for building mavel_graph: Debian build dependencies (only those missing)
# and a Python 3.13 virtual environment in .venv with the tools from requirements-dev.txt.
# Safe to run repeatedly: each step is skipped when its result is already there.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
VENV="$ROOT/.venv"
REQS="$ROOT/requirements-dev.txt"

log() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------- Debian packages
DEB_PACKAGES=(libabsl-dev libfmt-dev libre2-dev libgeos-dev libgtest-dev libgmock-dev
              zlib1g-dev libisal-dev libicu-dev pkg-config ccache)

deb_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

install_debian_packages() {
  local missing=()
  for pkg in "${DEB_PACKAGES[@]}"; do
    deb_installed "$pkg" || missing+=("$pkg")
  done
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  # cmake normally comes from .venv; a system one is only needed when pip has none to offer.
  if ! command -v cmake >/dev/null 2>&1 && ! deb_installed cmake; then missing+=(cmake); fi

  if [ "${#missing[@]}" -eq 0 ]; then
    log "Debian packages: all present"
    return
  fi
  command -v apt-get >/dev/null 2>&1 || die "missing packages (${missing[*]}) and no apt-get to install them"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "missing packages (${missing[*]}); run as root or install sudo"
    sudo=(sudo)
  fi
  log "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# ---------------------------------------------------------------- Python 3.13
# A pyenv shim may sit on PATH without working (its version not selected), so every
# candidate is run to prove it is a real, usable 3.13 with venv support.
is_python313() {
  [ -x "$1" ] || command -v "$1" >/dev/null 2>&1 || return 1
  "$1" -c 'import sys, venv, ensurepip; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' \
    >/dev/null 2>&1
}

find_python313() {
  local candidates=()
  [ -n "${MAVEL_PYTHON:-}" ] && candidates+=("$MAVEL_PYTHON")
  candidates+=(python3.13)
  local dir
  for dir in /root/.pyenv "$HOME/.pyenv" "${PYENV_ROOT:-}"; do
    [ -n "$dir" ] && [ -d "$dir/versions" ] || continue
    while IFS= read -r exe; do candidates+=("$exe"); done < <(
      ls -d "$dir"/versions/3.13*/bin/python3.13 2>/dev/null | sort -rV)
  done
  candidates+=(/usr/local/bin/python3.13 /usr/bin/python3.13)
  local c
  for c in "${candidates[@]}"; do
    if is_python313 "$c"; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

make_venv() {
  if [ -x "$VENV/bin/python" ] && is_python313 "$VENV/bin/python"; then
    log ".venv: present ($("$VENV/bin/python" --version))"
    return
  fi
  local py
  py="$(find_python313)" || die "Python 3.13 not found: looked for a working python3.13 on PATH and under ~/.pyenv/versions/3.13*/bin (set MAVEL_PYTHON=/path/to/python3.13 to choose one)"
  log "creating .venv from $py"
  rm -rf "$VENV"
  "$py" -m venv "$VENV"
}

# Installs one requirements file into .venv; a stamp holding the file's hash skips the
# (slow, network-bound) pip run until the file changes.
install_requirements() {
  local reqs="$1"
  [ -f "$reqs" ] || die "requirements file not found: $reqs"
  local name stamp want
  name="$(realpath --relative-to="$ROOT" "$reqs" | tr '/' '_')"
  stamp="$VENV/.stamp-$name.sha256"
  want="$(sha256sum "$reqs" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    log "Python packages from $name: up to date"
    return
  fi
  log "installing Python packages from $name"
  export PIP_DISABLE_PIP_VERSION_CHECK=1
  "$VENV/bin/python" -m pip install -q -r "$reqs" </dev/null
  echo "$want" >"$stamp"
}

# Usage: scripts/setup.sh [EXTRA_REQUIREMENTS_FILE...]
install_debian_packages
make_venv
install_requirements "$REQS"
for extra in "$@"; do
  install_requirements "$extra"
done
