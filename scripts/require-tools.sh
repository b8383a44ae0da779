#!/usr/bin/env bash
# Sourced by a script before it calls tools that a minimal Debian lacks:
#
#   require_tools NAME TOOL=PACKAGE...
#
# Fails, naming each tool, when a tool is not on PATH or when its Debian package is not
# in debian-packages.txt (so that install-deps.sh would not install it on a fresh
# machine, even where this one happens to have it). NAME is the calling script's, for
# the message. Tools of Debian's essential packages (coreutils, dpkg, tar, grep, sed,
# findutils, diffutils, util-linux...) are on every Debian system and are not named.
require_tools() {
  local name=$1 pair tool package problem problems=()
  shift
  local list
  list=$(dirname "${BASH_SOURCE[0]}")/debian-packages.txt
  for pair in "$@"; do
    tool=${pair%%=*} package=${pair#*=}
    if ! grep -qx -- "$package" "$list"; then
      problems+=("$tool: its package $package is not in scripts/debian-packages.txt")
    elif ! command -v "$tool" >/dev/null; then
      problems+=("$tool: not installed (Debian package $package; scripts/install-deps.sh installs it)")
    fi
  done
  ((${#problems[@]} == 0)) && return 0
  for problem in "${problems[@]}"; do echo "$name: $problem" >&2; done
  return 1
}
