#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators, and the metainfo names
# what the package installs: the desktop entry it launches, both programs, the project's
# version as its newest release.
# Usage: desktop_files.sh DESKTOP_FILE METAINFO_FILE VERSION
set -euo pipefail
desktop=$1 metainfo=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed"

desktop-file-validate "$desktop" || fail "desktop-file-validate $(basename "$desktop")"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate $(basename "$metainfo")"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $(basename "$desktop")"
for program in pelko64 pelko64-run; do
  grep -q "<binary>$program</binary>" "$metainfo" || fail "the metainfo does not provide $program"
done
first_release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1)
[ "$first_release" = "<release version=\"$version\"" ] ||
  fail "the newest release of the metainfo is '$first_release', not $version"
grep -qx "Exec=pelko64 %f" "$desktop" || fail "the desktop entry does not start pelko64 on a file"
echo "desktop entry and metainfo valid"
