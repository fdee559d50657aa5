#!/usr/bin/env bash
# Prepares a machine for building mavel_graph: Debian build dependencies (only those missing)
# and a Python virtual environment in .venv (3.13 when the machine has it, else 3.11+) with the tools from requirements-dev.txt.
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

# Installs the named Debian packages with apt-get, through sudo when not root.
apt_install() {
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "missing packages ($*); run as root or install sudo"
    sudo=(sudo)
  fi
  log "installing Debian packages: $*"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "$@" </dev/null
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
  apt_install "${missing[@]}"
}

# ---------------------------------------------------------------- Python
# CI tests on Python 3.13, so a working 3.13 is always preferred; the module builds on 3.11+, so
# a machine without 3.13 (Debian 12 ships 3.11) falls back to the newest 3.11 or later it has.
# A pyenv shim may sit on PATH without working (its version not selected), so every candidate
# is run to prove it is a real, usable interpreter.

# Prints the minor version of a usable Python 3.11+ (one that can make a venv), else nothing.
python_minor() {
  [ -x "$1" ] || command -v "$1" >/dev/null 2>&1 || return 1
  "$1" -c 'import sys, venv, ensurepip
v = sys.version_info
print(v[1] if v[0] == 3 and v[1] >= 11 else "")' 2>/dev/null
}

python_candidates() {
  [ -n "${MAVEL_PYTHON:-}" ] && echo "$MAVEL_PYTHON"
  echo python3.13
  local dir
  for dir in /root/.pyenv "$HOME/.pyenv" "${PYENV_ROOT:-}"; do
    [ -n "$dir" ] && [ -d "$dir/versions" ] || continue
    ls -d "$dir"/versions/3.*/bin/python3 2>/dev/null | sort -rV
  done
  echo /usr/local/bin/python3.13
  echo /usr/bin/python3.13
  local minor
  for minor in 14 13 12 11; do
    echo "python3.$minor"
    echo "/usr/local/bin/python3.$minor"
    echo "/usr/bin/python3.$minor"
  done
  echo python3
}

# Prints the path of the Python to build with: MAVEL_PYTHON when set and usable, else the first
# usable 3.13, else the newest usable 3.11 or later.
find_python() {
  if [ -n "${MAVEL_PYTHON:-}" ] && [ -n "$(python_minor "$MAVEL_PYTHON")" ]; then
    command -v "$MAVEL_PYTHON"
    return 0
  fi
  local c minor best="" best_minor=0
  while IFS= read -r c; do
    minor="$(python_minor "$c")" || continue
    [ -n "$minor" ] || continue
    if [ "$minor" -eq 13 ]; then
      command -v "$c"
      return 0
    fi
    if [ "$minor" -gt "$best_minor" ]; then
      best="$(command -v "$c")"
      best_minor="$minor"
    fi
  done < <(python_candidates)
  [ -n "$best" ] || return 1
  echo "$best"
}

# Debian's own interpreters keep venv/ensurepip and the C headers in separate packages: install
# them for every python3.X on the system that has no venv support yet, so find_python can use it.
install_debian_python_parts() {
  command -v apt-get >/dev/null 2>&1 || return 0
  local exe minor missing=()
  for exe in /usr/bin/python3.1[1-9]; do
    [ -x "$exe" ] || continue
    minor="${exe##*/python3.}"
    deb_installed "python3.$minor-venv" || missing+=("python3.$minor-venv")
    deb_installed "python3.$minor-dev" || missing+=("python3.$minor-dev")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  apt_install "${missing[@]}"
}

make_venv() {
  local py
  if ! py="$(find_python)"; then
    install_debian_python_parts
    py="$(find_python)" || die "no Python 3.11 or later found: looked for python3.13, python3.11 to python3.14 on PATH and under ~/.pyenv/versions (set MAVEL_PYTHON=/path/to/python3 to choose one)"
  fi
  # A Debian interpreter also needs its C headers for the build.
  case "$py" in /usr/bin/*) install_debian_python_parts ;; esac
  local want
  want="$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
  if [ -x "$VENV/bin/python" ] &&
     [ "$("$VENV/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$want" ]; then
    log ".venv: present ($("$VENV/bin/python" --version))"
    return
  fi
  if [ "$want" != "3.13" ]; then
    if [ -n "${MAVEL_PYTHON:-}" ] && [ "$py" = "$(command -v "$MAVEL_PYTHON")" ]; then
      log "building with Python $want ($py), as MAVEL_PYTHON chose: the module supports 3.11+, CI tests on 3.13"
    else
      log "no Python 3.13 found; building with Python $want ($py): the module supports 3.11+, CI tests on 3.13"
    fi
  fi
  log "creating .venv from $py (Python $want)"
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
