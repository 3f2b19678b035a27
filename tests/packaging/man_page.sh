#!/usr/bin/env bash
# A manual page against its program: it renders without a warning, its title carries the
# project's version, and its OPTIONS section has one entry for each long option that
# `PROGRAM --help` lists and none for an option the program does not have.
# Usage: man_page.sh PROGRAM PAGE VERSION
set -euo pipefail
program=$1 page=$2 version=$3
fail() { echo "FAIL: $(basename "$page"): $*" >&2; exit 1; }

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
text=$(groff -man -Tutf8 -P-c "$page" 2>/dev/null | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES "SEE ALSO"; do
  grep -qx "$section" <<<"$text" || fail "no $section section"
done
grep -Eq "^\.TH [^ ]+ 1 .*\"Pelko64 ${version//./\\.}\"" "$page" || fail "the .TH line does not name Pelko64 $version"

# Long options of --help: every --name in it (what follows an option in its help only names
# other options).
help_options=$("$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
# The option each .TP entry of OPTIONS starts with.
man_options=$(awk '
  /^\.SH / {in_options = ($2 == "OPTIONS")}
  in_options && /^\.TP/ {
    getline
    gsub(/\\-/, "-")
    if (match($0, /--[a-z][a-z-]*/)) print substr($0, RSTART, RLENGTH)
  }' "$page" | sort -u)
# Entries with two names (-h, --help) are found by the long one; nothing else is left out.
missing=$(comm -23 <(echo "$help_options") <(echo "$man_options"))
stale=$(comm -13 <(echo "$help_options") <(echo "$man_options"))
[ -z "$missing" ] || fail "options of --help without an entry in OPTIONS: $(echo $missing)"
[ -z "$stale" ] || fail "entries in OPTIONS for options --help does not list: $(echo $stale)"
echo "$(basename "$page"): $(echo "$man_options" | wc -l) options, as --help lists them"
