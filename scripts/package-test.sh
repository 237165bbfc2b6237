#!/usr/bin/env bash
# Builds the Debian package in a Release build (build-package), checks its
# control data and contents, lints it (lintian: no error, no warning), unpacks
# it into a temporary root, checks its hardening, copyright and changelog there,
# verifies its systemd units with systemd-analyze against that root and runs the
# packaged binary on a demo drive without a terminal. As root with CI set, or
# with --install, it also installs the package with apt-get, runs
# /usr/bin/quendar, finds its manual page, verifies the installed units, removes
# it and checks it is gone.
set -euo pipefail
cd "$(dirname "$0")/.."
# The package's directories get the modes the build creates them with.
umask 022

usage() { echo "usage: $0 [--install]" >&2; exit 2; }
install_package=no
case "${1:-}" in
  --install) install_package=yes ;;
  "") ;;
  *) usage ;;
esac
if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then install_package=yes; fi

fail() {
  echo "!! package test FAILED: $*" >&2
  exit 1
}
check() { echo "   ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quendar-package.XXXXXX")
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quendar </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- Release build in build-package (preset package), then cpack -G DEB"
cmake --preset package >/dev/null
cmake --build --preset package >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
rm -f build-package/quendar_*.deb
(cd build-package && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
! grep -q 'CMake Warning' "$work/cpack.log" || { cat "$work/cpack.log"; fail "cpack warned"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb=build-package/quendar_${version}_${arch}.deb
[ -n "$version" ] || fail "no project version in build-package/CMakeCache.txt"
[ -f "$deb" ] || fail "expected $deb; cpack made: $(ls build-package/*.deb 2>/dev/null)"
check "$deb ($(stat -c %s "$deb") bytes)"

echo "-- control data (dpkg-deb --info)"
dpkg-deb --info "$deb" >"$work/info"
sed 's/^/   | /' "$work/info"
field() { sed -n "s/^ $1: //p" "$work/info"; }
[ "$(field Package)" = quendar ] || fail "Package is not quendar"
[ "$(field Version)" = "$version" ] || fail "Version is not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libc6' || fail "Depends does not name libc6"
field Depends | grep -q 'libstdc++6' || fail "Depends does not name libstdc++6"
[ "$(field Recommends)" = dosbox ] || fail "Recommends is not dosbox"
check "package quendar $version $arch, depends: $(field Depends), recommends: $(field Recommends)"
# The timer is the sysop's to enable: no maintainer script does it for them.
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$work/control-files"
maintainer_scripts=$(grep -E '^(\./)?(preinst|postinst|prerm|postrm|config)$' "$work/control-files" || true)
[ -z "$maintainer_scripts" ] || fail "the package has maintainer scripts: $(echo $maintainer_scripts)"
check "no maintainer scripts ($(sed 's|^\./||' "$work/control-files" | paste -sd ' ')): nothing enables the timer"

echo "-- contents (dpkg-deb --contents)"
dpkg-deb --contents "$deb" >"$work/contents"
sed 's/^/   | /' "$work/contents"
doc=./usr/share/doc/quendar
# Debian 12's systemd reads a package's units from /lib/systemd/system.
units=./lib/systemd/system
data_files=(./usr/share/man/man1/quendar.1.gz $doc/copyright $doc/changelog.gz
  $doc/README.md $doc/guide.md "$units/quendar@.service" "$units/quendar@.timer")
for path in ./usr/bin/quendar "${data_files[@]}"; do
  grep -q " $path\$" "$work/contents" || fail "$path missing from the package"
done
grep -q 'rwxr-xr-x .* ./usr/bin/quendar$' "$work/contents" || fail "usr/bin/quendar not mode 0755"
for path in "${data_files[@]}"; do
  grep -q "^-rw-r--r-- .* $path\$" "$work/contents" || fail "$path not mode 0644"
done
if grep -v '^drwxr-xr-x ' "$work/contents" | grep -q '^d'; then
  fail "directories not mode 0755: $(grep -v '^drwxr-xr-x ' "$work/contents" | grep '^d')"
fi
check "bin/quendar, the manual page, copyright, changelog.gz, README.md, guide.md and the units quendar@.service and quendar@.timer are in the package, modes 0755 and 0644"

echo "-- lintian (errors and warnings fail; info and pedantic tags are shown)"
command -v lintian >/dev/null || fail "lintian not found; scripts/install-deps.sh lintian installs it"
lintian_status=0
# As root (CI) lintian says it would rather not be; that line is no finding.
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian" 2>&1 ||
  lintian_status=$?
{ grep -v -x 'running with root privileges is not recommended!' "$work/lintian" || true; } |
  sed 's/^/   | /'
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $lintian_status)"
check "lintian: no errors, no warnings"

# Verifies the units as systemd loads them, for the board in /srv/bbs (a
# template is verified through an instance), with the further options given
# (--root); the program ExecStart names and the manual page Documentation=
# names must exist. Any complaint fails, also a warning such as an unknown
# key, which leaves the exit status 0.
verify_units() {
  local where=$1 status=0
  shift
  (cd "$work" && systemd-analyze verify "$@" quendar@srv-bbs.service quendar@srv-bbs.timer) \
    >"$work/verify" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/verify" ]; then
    sed 's/^/   | /' "$work/verify"
    fail "systemd-analyze verify complains about the units $where (exit status $status)"
  fi
}

# A small BBS tree: three areas, two directories the program must skip, and a
# DS.COM that records the arguments it was given.
make_demo_drive() {
  local drive=$1
  mkdir -p "$drive"/BBS/{MAIL,FILES,NEWS.OLD,USERLOGS,HOMEWORK}
  printf 'sysop,1\r\n' >"$drive/BBS/USERS.DAT"
  printf 'first message\r\n' >"$drive/BBS/MAIL/MSG0001.TXT"
  head -c 48213 /dev/zero >"$drive/BBS/FILES/ARCHIVE.ZIP"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >DSARGS.TXT\n' >"$drive/BBS/DS.COM"
  chmod +x "$drive/BBS/DS.COM"
}

# Runs `binary` on a fresh demo drive in its own session, so that it has no
# controlling terminal, with no standard input, as under cron; checks the exit
# status and the listings it leaves.
run_on_demo_drive() {
  local binary=$1 name=$2
  local drive=$work/$name-drive out=$work/$name.out cwd=$work/$name-cwd status=0
  make_demo_drive "$drive"
  mkdir "$cwd"
  (cd "$cwd" && QUENDAR_DRIVE="C:$drive" timeout 120 setsid -w "$binary" </dev/null \
    >"$out" 2>"$work/$name.err") || status=$?
  [ "$status" -eq 0 ] || { tr -d '\r' <"$out"; cat "$work/$name.err"; fail "$binary exited $status"; }
  check "exit status 0 without a terminal"
  [ -z "$(ls -A "$cwd")" ] || fail "files appeared outside the drive, in the working folder: $(ls -A "$cwd")"
  check "nothing written into the working folder outside the drive"
  [ "$(cat "$drive/BBS/DSARGS.TXT" 2>/dev/null)" = N/S ] || fail "DS.COM did not run once with N/S"
  check "DS.COM ran with N/S"
  local area
  for area in BBS BBS/MAIL BBS/FILES BBS/NEWS.OLD; do
    [ -f "$drive/$area/DIR" ] || fail "no listing $area/DIR"
  done
  grep -q $'^ Directory of C:\\\\BBS\\\\MAIL\r$' "$drive/BBS/MAIL/DIR" ||
    fail "BBS/MAIL/DIR has no header line 'Directory of C:\\BBS\\MAIL' ending in CR LF"
  grep -q '^MSG0001  TXT ' "$drive/BBS/MAIL/DIR" || fail "BBS/MAIL/DIR does not list MSG0001.TXT"
  grep -q '^ARCHIVE  ZIP        48,213 ' "$drive/BBS/FILES/DIR" ||
    fail "BBS/FILES/DIR does not list ARCHIVE.ZIP with its size"
  check "DIR listings in BBS, MAIL, FILES and NEWS.OLD"
  for area in BBS/USERLOGS BBS/HOMEWORK; do
    [ ! -e "$drive/$area/DIR" ] || fail "$area is not an area, yet has a listing"
  done
  check "USERLOGS and HOMEWORK skipped"
  tr -d '\r' <"$out" | grep -qx 'QUENDAR utility for ZORVALIN PBBS pgm. by VARNO, Version 1.0.' ||
    fail "the banner is not among the lines printed to standard output"
  check "the banner went to standard output"
}

echo "-- the packaged binary, unpacked into a temporary root (dpkg-deb -x)"
root=$work/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/quendar" ] || fail "usr/bin/quendar not executable after unpacking"
# Debian's hardening (QUENDAR_HARDEN in the package preset), read off the binary.
binary=$root/usr/bin/quendar
readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' || fail "usr/bin/quendar is not linked with -z now"
readelf -lW "$binary" | grep -q ' GNU_RELRO ' || fail "usr/bin/quendar has no GNU_RELRO segment"
readelf -h "$binary" | grep -q 'Type: *DYN' || fail "usr/bin/quendar is not position-independent"
readelf --dyn-syms -W "$binary" >"$work/symbols"
grep -q ' __stack_chk_fail@' "$work/symbols" || fail "usr/bin/quendar calls no stack protector"
grep -q -E ' __[a-z_]+_chk@' "$work/symbols" || fail "usr/bin/quendar calls no fortified glibc function"
check "hardened: BIND_NOW, GNU_RELRO, PIE, stack protector, fortified calls ($(
  grep -o -E ' __[a-z_]+_chk@' "$work/symbols" | tr -d ' @' | sort -u | paste -sd ' '))"
man_warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/quendar.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page renders with warnings: $man_warnings"
check "the packaged manual page renders without warnings"
# The manual page sends the reader to the guide by its installed path: each
# such path it names must be in the package, and the README and the guide
# there must be the ones in docs/ and the top folder, not an older copy.
named_docs=$(gzip -dc "$root/usr/share/man/man1/quendar.1.gz" |
  grep -o -E '/usr/share/doc/quendar/[A-Za-z0-9._-]*[A-Za-z0-9]' | sort -u)
[ -n "$named_docs" ] || fail "the manual page names no file of /usr/share/doc/quendar (its guide)"
for path in $named_docs; do
  [ -f "$root$path" ] || fail "the manual page names $path, which is not in the package"
done
cmp -s README.md "$root/usr/share/doc/quendar/README.md" ||
  fail "usr/share/doc/quendar/README.md differs from README.md"
cmp -s docs/guide.md "$root/usr/share/doc/quendar/guide.md" ||
  fail "usr/share/doc/quendar/guide.md differs from docs/guide.md"
check "the manual page names $(echo $named_docs), in the package; README.md and guide.md as in the source"
copyright=$root/usr/share/doc/quendar/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "usr/share/doc/quendar/copyright is not in Debian's machine-readable format"
# The license paragraph's text, its continuation lines unindented and " ." as
# blank lines, is the permission notice of LICENSE word for word.
sed -n '/^License: Expat$/,/^$/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//' >"$work/copyright-license"
sed -n '/^Permission is hereby granted/,$p' LICENSE >"$work/license"
[ -s "$work/license" ] || fail "LICENSE has no permission notice"
diff -u "$work/license" "$work/copyright-license" ||
  fail "the Expat text of usr/share/doc/quendar/copyright differs from LICENSE (diff above)"
grep -qx 'Copyright: 2026 QUENDAR developers' "$copyright" || fail "copyright names no copyright holder"
check "copyright: machine-readable, License: Expat with the text of LICENSE"
changelog_head=$(gzip -dc "$root/usr/share/doc/quendar/changelog.gz" | head -1)
[[ $changelog_head == "quendar ($version) "* ]] ||
  fail "changelog.gz begins with '$changelog_head', not with the package's version $version"
check "changelog.gz: newest entry quendar ($version)"
command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze not found; scripts/install-deps.sh systemd installs it"
# The unpacked root is the package alone: beside its units go the host's
# targets and slices, which a unit's default dependencies name, and its
# manual page is looked up there.
verify_root=$work/verify-root
cp -a "$root" "$verify_root"
mkdir -p "$verify_root/usr/lib/systemd/system"
cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$verify_root/usr/lib/systemd/system/"
MANPATH=$verify_root/usr/share/man verify_units "in the unpacked package" --root="$verify_root"
check "systemd-analyze verify: quendar@srv-bbs.service and quendar@srv-bbs.timer, no complaint"
run_on_demo_drive "$root/usr/bin/quendar" unpacked

# The last lines: the verdict, and the package ready for the README's install step.
passed() {
  echo "-- package test passed ($1)"
  echo "   to install the package: apt-get install ./$deb (as root, or with sudo)"
}

if [ "$install_package" = no ]; then
  passed "not installed: $0 --install, as root, also installs, runs and removes it"
  exit 0
fi

echo "-- apt-get install ./$deb"
[ "$(id -u)" -eq 0 ] || fail "--install needs root"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" </dev/null >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
installed_here=yes
[ "$(dpkg-query -W -f='${Status} ${Version}' quendar)" = "install ok installed $version" ] ||
  fail "dpkg does not show quendar $version installed"
[ "$(command -v quendar)" = /usr/bin/quendar ] || fail "quendar on PATH is not /usr/bin/quendar"
check "installed as /usr/bin/quendar"
[ "$(man -w quendar)" = /usr/share/man/man1/quendar.1.gz ] || fail "man -w quendar: $(man -w quendar 2>&1)"
check "man -w quendar finds /usr/share/man/man1/quendar.1.gz"
verify_units "installed in /lib/systemd/system"
check "systemd-analyze verify: the installed quendar@srv-bbs.service and quendar@srv-bbs.timer, no complaint"
run_on_demo_drive /usr/bin/quendar installed

echo "-- apt-get remove quendar"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quendar </dev/null >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get remove"; }
installed_here=no
if dpkg-query -W -f='${Status}' quendar 2>/dev/null | grep -q 'ok installed'; then
  fail "dpkg still shows quendar installed"
fi
for path in /usr/bin/quendar /usr/share/man/man1/quendar.1.gz /usr/share/doc/quendar \
  /lib/systemd/system/quendar@.service /lib/systemd/system/quendar@.timer; do
  [ ! -e "$path" ] || fail "$path is still there after removal"
done
check "removed: no binary, no manual page, no /usr/share/doc/quendar, no units, dpkg shows it gone"
passed "installed with apt-get, run and removed again"
