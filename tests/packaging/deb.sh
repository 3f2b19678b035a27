#!/usr/bin/env bash
# `cpack -G DEB` on the build tree: the package installs both programs, the desktop entry,
# the icon, the metainfo, both manual pages and the demo under /usr, and its dependencies
# name the libraries the programs link (through dpkg-shlibdeps) and the OpenGL libraries they
# open at run time.
# Usage: deb.sh BUILD_DIR WORK_DIR VERSION
set -euo pipefail
build=$1 work=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/pelko64_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single pelko64_*.deb"
deb=${debs[0]}
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "version is not $version"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libpng16-16 libstdc\\+\\+6 libc6 libgl1 \
  libglu1-mesa; do
  grep -Eq "(^|, )$lib( \(|,|$)" <<<"$depends" || fail "Depends does not name $lib"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for file in ./usr/bin/pelko64 ./usr/bin/pelko64-run ./usr/bin/pelko64-cc \
  ./usr/share/applications/pelko64.desktop ./usr/share/man/man1/pelko64-cc.1.gz \
  ./usr/lib/pelko64/pelko64-c.ld ./usr/lib/pelko64/libpelko64.a ./usr/lib/pelko64/crt0.o \
  ./usr/lib/pelko64/include/stdio.h ./usr/lib/pelko64/include/pelko64.h \
  ./usr/share/icons/hicolor/128x128/apps/pelko64.png \
  ./usr/share/metainfo/org.example.pelko64.metainfo.xml \
  ./usr/share/man/man1/pelko64.1.gz ./usr/share/man/man1/pelko64-run.1.gz \
  ./usr/share/pelko64/demo.z64; do
  grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done
# Nothing outside /usr, nothing of the build tree.
if grep -v '^\./usr/' <<<"$contents" | grep -vqx '\./'; then
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents" | tr '\n' ' ')"
fi
# pelko64-cc runs Debian's MIPS cross compiler, which the package recommends.
grep -Eq "(^|, )gcc-mips-linux-gnu(,|$)" <<<"$(dpkg-deb --field "$deb" Recommends)" ||
  fail "Recommends does not name gcc-mips-linux-gnu"
echo "package $(basename "$deb") holds what it should"
