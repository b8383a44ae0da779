#!/usr/bin/env bash
# check-package.sh [BUILD_DIR]: builds the Debian package with scripts/package.sh
# (reusing BUILD_DIR, such as the build/ that scripts/test.sh makes, when given), unpacks
# it into a scratch root with dpkg -x and checks what a user would get:
#   - the installed tree holds exactly the expected files, and `cmake --install` puts
#     the same ones under another prefix;
#   - the control data has Depends and one maintainer script, the postinst, which gives
#     orvelta-check (never orvelta) CAP_NET_RAW, does without setcap quietly, and
#     enables no service, so the service's unit is installed but never enabled; the unit
#     starts the installed binary;
#   - desktop-file-validate, appstreamcli validate and man --warnings pass on the
#     installed menu entry, metainfo and manual pages;
#   - lintian reports no error and no warning;
#   - the installed programs answer --version (and orvelta says it needs a display).
# Each check prints one line; the script exits 1 when any check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS
failed=0
checked=0

pass() { checked=$((checked + 1)); echo "ok    $1"; }
fail() { checked=$((checked + 1)); failed=$((failed + 1)); echo "FAIL  $1"; }
# check NAME COMMAND...: runs the command; on failure shows what it printed.
check() {
  local name=$1 output; shift
  if output=$("$@" 2>&1); then pass "$name"; else fail "$name"; printf '%s\n' "$output" | sed 's/^/      /'; fi
}

# Each check below would fail with little said when its tool is missing: name them first.
source "$root/scripts/require-tools.sh"
echo "== the tools the checks call"
check "each is installed and in scripts/debian-packages.txt" \
  require_tools check-package.sh cmake=cmake cpack=cmake dpkg-shlibdeps=dpkg-dev \
  systemd-analyze=systemd getcap=libcap2-bin setcap=libcap2-bin file=file \
  desktop-file-validate=desktop-file-utils appstreamcli=appstream man=man-db lintian=lintian
((failed == 0)) || exit 1

echo "== building the package"
deb=$("$root/scripts/package.sh" "$@" | tail -n 1) || { echo "FAIL  package.sh"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
echo "   $deb ($((SECONDS - started)) s)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/root
dpkg -x "$deb" "$tree"

echo "== installed files"
expected_files() {
  cat <<'LIST'
usr/bin/orvelta
usr/bin/orvelta-lookupd
usr/lib/systemd/system/orvelta-lookupd.service
usr/share/applications/org.orvelta.Orvelta.desktop
usr/share/doc/orvelta/changelog.gz
usr/share/doc/orvelta/copyright
usr/share/icons/hicolor/16x16/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/24x24/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/32x32/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/48x48/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/64x64/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/128x128/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/256x256/apps/org.orvelta.Orvelta.png
usr/share/icons/hicolor/scalable/apps/org.orvelta.Orvelta.svg
usr/share/man/man1/orvelta.1.gz
usr/share/man/man8/orvelta-lookupd.8.gz
usr/share/metainfo/org.orvelta.Orvelta.metainfo.xml
usr/share/orvelta/about.html
LIST
  # The command-line front end comes as a pair: its binary and its manual page.
  if [[ -e $tree/usr/bin/orvelta-check ]]; then
    echo usr/bin/orvelta-check
    echo usr/share/man/man1/orvelta-check.1.gz
  fi
}
check "the tree holds exactly the expected files" \
  diff -u --label expected <(expected_files | sort) \
          --label installed <(cd "$tree" && find . ! -type d -printf '%P\n' | sort)
# The package is `cmake --install` under /usr; any other prefix gets the same tree.
built_dir=$(dirname "$deb")
check "cmake --install --prefix puts the same files under another prefix" \
  diff -u --label expected <(expected_files | sed 's|^usr/||' | sort) \
          --label installed <(cmake --install "$built_dir" --prefix "$scratch/prefix" >/dev/null &&
                              cd "$scratch/prefix" && find . ! -type d -printf '%P\n' | sort)
check "every PNG icon has the size of its folder" bash -c '
  for png in "$1"/usr/share/icons/hicolor/*x*/apps/*.png; do
    size=${png%/apps/*}; size=${size##*/}
    actual=$(file -b "$png")
    [[ $actual == "PNG image data, ${size/x/ x }, "* ]] || { echo "$png: $actual"; exit 1; }
  done' _ "$tree"

echo "== control data and the service's unit"
check "Depends is computed from the binaries' libraries" \
  bash -c 'dpkg-deb -f "$1" Depends | tee /dev/stderr | grep -q libqt6widgets6' _ "$deb"
check "the only maintainer script is the postinst" \
  bash -c 'members=$(dpkg-deb --ctrl-tarfile "$1" | tar -tv | awk "\$1 !~ /^d/ {print \$1, \$6}" | sort | tr "\n" " ");
           [[ $members == "-rw-r--r-- ./control -rw-r--r-- ./md5sums -rwxr-xr-x ./postinst " ]] ||
             { echo "control holds: $members"; exit 1; }' _ "$deb"
control=$scratch/control
dpkg-deb -e "$deb" "$control"
postinst=$control/postinst
# The script is run on a copy of orvelta-check in the scratch root, as dpkg would run it.
postinst_on_tree() { sed "s|/usr/bin/orvelta-check|$tree/usr/bin/orvelta-check|" "$postinst" > "$scratch/postinst"; }
check "the postinst is sane: sh -n, set -e, setcap on orvelta-check only, no setuid, no service" \
  bash -c 'sh -n "$1" && grep -qx "set -e" "$1" &&
           [[ $(grep -Ec "^ *setcap " "$1") == 1 ]] && grep -q "setcap cap_net_raw+ep \"\$program\"" "$1" &&
           grep -qx "program=/usr/bin/orvelta-check" "$1" &&
           ! grep -Eq "chmod|systemctl|deb-systemd|invoke-rc.d|/usr/bin/orvelta\b[^-]" "$1"' _ "$postinst"
if [[ -e $tree/usr/bin/orvelta-check ]]; then
  postinst_on_tree
  check "the postinst gives orvelta-check cap_net_raw=ep and orvelta nothing" bash -c '
    postinst_copy=$1 tree=$2
    sh "$postinst_copy" configure &&
    [[ $(getcap "$tree/usr/bin/orvelta-check") == *"cap_net_raw=ep"* ]] &&
    [[ -z $(getcap "$tree/usr/bin/orvelta") ]]' _ "$scratch/postinst" "$tree"
  check "without setcap, the postinst succeeds quietly" bash -c '
    setcap -r "$2/usr/bin/orvelta-check" 2>/dev/null
    output=$(env PATH=/nonexistent /bin/sh "$1" configure 2>&1) && [[ -z $output ]] &&
    [[ -z $(getcap "$2/usr/bin/orvelta-check") ]]' _ "$scratch/postinst" "$tree"
fi
check "the unit starts the installed orvelta-lookupd" \
  grep -qx 'ExecStart=/usr/bin/orvelta-lookupd .*' "$tree/usr/lib/systemd/system/orvelta-lookupd.service"
# systemd's own score of what the service could reach if taken over: 2.0 or below, and
# still with the one capability a raw ICMP socket needs.
unit_exposure() {
  local unit=$1 report figure
  report=$(systemd-analyze security --offline=yes "$unit" 2>&1)
  figure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
  echo "exposure $figure"
  if [[ -z $figure ]]; then
    printf 'systemd-analyze gave no exposure level:\n%s\n' "$report"
    return 1
  fi
  awk -v f="$figure" 'BEGIN { exit !(f <= 2.0) }' &&
    grep -qx 'CapabilityBoundingSet=CAP_NET_RAW' "$unit" && grep -qx 'AmbientCapabilities=CAP_NET_RAW' "$unit"
}
check "systemd-analyze security: the unit's exposure is 2.0 or below, with CAP_NET_RAW" \
  unit_exposure "$tree/usr/lib/systemd/system/orvelta-lookupd.service"
echo "   $(unit_exposure "$tree/usr/lib/systemd/system/orvelta-lookupd.service" | head -1)"

echo "== desktop entry, metainfo and manual pages"
check "desktop-file-validate" desktop-file-validate "$tree/usr/share/applications/org.orvelta.Orvelta.desktop"
check "appstreamcli validate: no errors, no warnings" bash -c '
  output=$(appstreamcli validate --no-net --explain "$1" 2>&1); status=$?
  printf "%s\n" "$output" >&2
  [[ $status == 0 ]] && ! grep -q "^[EW]: " <<<"$output"' \
  _ "$tree/usr/share/metainfo/org.orvelta.Orvelta.metainfo.xml"
check "the metainfo's release is $version" \
  grep -q "<release version=\"$version\"" "$tree/usr/share/metainfo/org.orvelta.Orvelta.metainfo.xml"
# man --warnings writes what groff finds to stderr and still exits 0: any output fails.
man_clean() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
  [[ -z $warnings ]] || { printf '%s\n' "$warnings"; return 1; }
}
for page in "$tree"/usr/share/man/man*/*.gz; do
  check "man --warnings ${page#"$tree"/}" man_clean "$page"
done
# The front end's page is built even where the program is not, so it is kept clean too.
if [[ ! -e $tree/usr/bin/orvelta-check ]]; then
  check "man --warnings orvelta-check.1 (built, not in this package)" \
    man_clean "$built_dir/data/man/orvelta-check.1.gz"
fi

echo "== lintian"
lintian_started=$SECONDS
check "lintian: no errors, no warnings" \
  lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"
echo "   lintian took $((SECONDS - lintian_started)) s"

echo "== the installed programs"
# `--version` prints the version, and nothing else goes wrong on the way.
version_of() {
  local output
  output=$("$tree/usr/bin/$1" --version 2>&1) || { printf '%s\n' "$output"; return 1; }
  printf '%s\n' "$output"
  grep -qF "$version" <<<"$output"
}
check "orvelta-lookupd --version prints $version" version_of orvelta-lookupd
if [[ -e $tree/usr/bin/orvelta-check ]]; then
  check "orvelta-check --version prints $version" version_of orvelta-check
fi
check "orvelta without a display says so and exits 1" bash -c '
  output=$(env -i PATH=/usr/bin:/bin "$1" 2>&1); status=$?
  printf "%s\n" "$output"
  [[ $status == 1 && $output == *"needs a graphical session"* && $output == *orvelta-check* ]]' \
  _ "$tree/usr/bin/orvelta"

echo "== package check: $((checked - failed)) of $checked checks passed in $((SECONDS - started)) s"
((failed == 0))
