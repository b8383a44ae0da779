#!/usr/bin/env bash
# check-format.sh: fails when a tracked C++ file drifts from the repo's .clang-format, and
# names every such file. Run `git ls-files '*.cpp' '*.h' | xargs clang-format -i` to mend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# One pinned version: another clang-format may lay out the same code differently.
formatter=clang-format-14
source "$root/scripts/require-tools.sh"
require_tools check-format.sh "$formatter=clang-format-14" git=git
drifted=()
while IFS= read -r -d '' file; do
  "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1 || drifted+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if ((${#drifted[@]})); then
  printf 'check-format.sh: %s differs from .clang-format\n' "${drifted[@]}" >&2
  exit 1
fi
echo "check-format.sh: every tracked C++ file matches .clang-format"
