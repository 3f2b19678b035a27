#!/usr/bin/env bash
# Builds the Debian package and installs it, with apt, into a clean Debian 12 root made by
# debootstrap, as a user of a fresh system would install it. Inside that root it then runs
# pelko64-run --version and --help, the demo cartridge for 20 frames with its last frame
# written as a PNG, pelko64 --version and the desktop program itself offscreen for a few
# seconds; on the installed files it runs desktop-file-validate, appstreamcli validate and
# groff over the manual pages. The programs run before anything else is installed into the
# root, so they prove that the package's dependencies are enough.
#
# Needs root (debootstrap, chroot, mount) and a Debian mirror; not part of CI.
# Usage: sudo bash scripts/deb-smoke.sh [BUILD_DIR]        (default build)
#   MIRROR=URL     the Debian mirror (default: the first one of /etc/apt/sources.list*, else
#                  http://deb.debian.org/debian)
#   KEEP_ROOT=1    keep the root afterwards (its path is printed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
suite=bookworm

[ "$(id -u)" -eq 0 ] || { echo "deb-smoke: needs root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli \
  groff identify; do
  command -v "$tool" >/dev/null || { echo "deb-smoke: $tool is missing" >&2; exit 1; }
done

# The mirror this machine's apt uses for the suite's main archive (not the security one).
find_mirror() {
  local f uri
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk -v s="$suite" '$1 == "deb" && $3 == s && $0 ~ / main/ {print $2; exit}' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Deb822 stanzas: the URIs of the stanza whose Suites include the suite itself.
    uri=$(awk -v s="$suite" '
      /^$/ {if (ok && u != "") {print u; exit} ok = 0; u = ""}
      $1 == "URIs:" {u = $2}
      $1 == "Suites:" {for (i = 2; i <= NF; i++) if ($i == s) ok = 1}
      END {if (ok && u != "") print u}' "$f" | head -1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  echo http://deb.debian.org/debian
}
mirror=${MIRROR:-$(find_mirror)}

results=()
failed=0
check() {  # check NAME COMMAND...: runs it, records PASS or FAIL
  local name=$1
  shift
  if "$@"; then
    results+=("PASS  $name")
  else
    results+=("FAIL  $name")
    failed=1
  fi
}

echo "== Build and package ($build)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/pelko64_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pelko64_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

root=$(mktemp -d /var/tmp/pelko64-deb-root.XXXXXX)
chmod 755 "$root"  # the root directory of the system it becomes
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc" || umount -l "$root/proc" || true; fi
  if mountpoint -q "$root/proc"; then
    echo "deb-smoke: $root/proc is still mounted; the root is left in place" >&2
  elif [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "root kept: $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT

echo "== Clean $suite root from $mirror"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# The programs run as an ordinary user, with a home of their own.
mkdir -p "$root/tmp/user"
chown 65534:65534 "$root/tmp/user"
as_user() {
  chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/user LANG=C.UTF-8 "$@"
}
apt_options=(-o APT::Sandbox::User=root -o Dpkg::Use-Pty=0)

echo "== Install $(basename "$deb") with apt"
cp "$deb" "$root/tmp/"
in_root apt-get "${apt_options[@]}" update -qq
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
install_deb() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y \
    --no-install-recommends "/tmp/$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 ||
    { tail -n 30 "$root/tmp/apt.log"; return 1; }
  grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$root/tmp/apt.log"
}
check "apt-get install ./$(basename "$deb") (dependencies from the archive)" install_deb
after=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
echo "packages in the root: $before before, $after after"
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' pelko64 || true

echo "== The installed programs"
check "installed files: programs, desktop entry, icon, metainfo, manual pages, demo" \
  test -x "$root/usr/bin/pelko64" -a -x "$root/usr/bin/pelko64-run" \
  -a -f "$root/usr/share/applications/pelko64.desktop" \
  -a -f "$root/usr/share/icons/hicolor/128x128/apps/pelko64.png" \
  -a -f "$root/usr/share/metainfo/org.example.pelko64.metainfo.xml" \
  -a -f "$root/usr/share/man/man1/pelko64.1.gz" -a -f "$root/usr/share/man/man1/pelko64-run.1.gz" \
  -a -f "$root/usr/share/pelko64/demo.z64"
check "no library of either program is missing" \
  bash -c '! chroot "$1" ldd /usr/bin/pelko64 /usr/bin/pelko64-run | grep "not found"' _ "$root"
as_user pelko64-run --version >"$root/tmp/version.txt" 2>&1 || true
cat "$root/tmp/version.txt"
check "pelko64-run --version" grep -q '^pelko64-run (Pelko64) ' "$root/tmp/version.txt"
as_user pelko64-run --help >"$root/tmp/help.txt" 2>&1 || true
cat "$root/tmp/help.txt"
check "pelko64-run --help" grep -q '^Usage: pelko64-run ' "$root/tmp/help.txt"
check "pelko64-run: the demo for 20 frames, its last frame as a PNG" \
  as_user pelko64-run -q --frames 20 --screenshot /tmp/user/demo.png /usr/share/pelko64/demo.z64
picture=$(identify -format '%m %wx%h, %k colours' "$root/tmp/user/demo.png" 2>/dev/null || true)
echo "demo picture: ${picture:-none}"
check "the demo's picture is a PNG of several colours" \
  bash -c '[[ $1 =~ ^PNG\ [0-9]+x[0-9]+,\ ([0-9]+)\ colours$ ]] && [ "${BASH_REMATCH[1]}" -gt 1 ]' \
  _ "$picture"
as_user pelko64 --version >"$root/tmp/gui-version.txt" 2>&1 || true
cat "$root/tmp/gui-version.txt"
check "pelko64 --version" grep -q '^pelko64 (Pelko64) ' "$root/tmp/gui-version.txt"
# The window opens offscreen on the demo (which then waits in its start message) and stays
# until it is ended: 124 from timeout means it ran.
set +e
as_user env QT_QPA_PLATFORM=offscreen timeout 5 pelko64 /usr/share/pelko64/demo.z64 \
  >"$root/tmp/gui.log" 2>&1
gui_status=$?
set -e
sed 's/^/pelko64: /' "$root/tmp/gui.log"
check "pelko64 opens offscreen on the demo and runs until ended (exit $gui_status)" \
  test "$gui_status" -eq 124
check "pelko64 reports no missing plugin or library" \
  bash -c '! grep -Ei "could not|cannot|error" "$1"' _ "$root/tmp/gui.log"
ini="$root/tmp/user/.config/Pelko64/Pelko64.ini"
check "the installed pelko64 keeps RomDir in the user's ~/.config/Pelko64/Pelko64.ini" \
  grep -qx 'RomDir=/usr/share/pelko64/' "$ini"

echo "== Validators on the installed files"
check "desktop-file-validate pelko64.desktop" \
  desktop-file-validate "$root/usr/share/applications/pelko64.desktop"
check "appstreamcli validate org.example.pelko64.metainfo.xml" \
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.pelko64.metainfo.xml"
for page in pelko64 pelko64-run; do
  check "manual page $page(1) renders without warnings" \
    bash -c 'out=$(zcat "$1" | groff -man -ww -z 2>&1) && [ -z "$out" ]' _ \
    "$root/usr/share/man/man1/$page.1.gz"
done

echo "== Summary"
printf '%s\n' "${results[@]}"
exit "$failed"
