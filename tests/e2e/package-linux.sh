#!/usr/bin/env bash
# End to end: installing Quorvel on Linux, as a user and as a packager would.
#   tests/e2e/package-linux.sh <build dir>
#
# 1. `cmake --install` into a private prefix: every file in its place, the
#    XScreenSaver hack a working link to the program, the desktop entry, the
#    AppStream metainfo and the man pages valid; the uninstall target removes
#    everything again (a settings file a saver wrote there excepted), the
#    hack link too when its program is already gone.
# 2. The Debian packages: `cpack -G DEB` makes quorvel (the programs) and
#    quorvel-data (the themes, for every architecture); `lintian -I` finds no
#    error and no warning in either; `apt-get install` of both, `quorvel
#    --help` and a short `quorvel -root` under Xvfb from /usr/bin as root,
#    whose files land in its own XDG folders and never in /usr/share/quorvel;
#    `apt-get remove` leaves nothing (no dangling hack link) and `--purge`
#    nothing either.
#    This part really installs into the machine's /usr: it needs root or
#    passwordless sudo and is skipped without, runs one at a time on the
#    machine (a lock in /run/lock), will not touch a machine where quorvel is
#    already installed, and removes the package again whatever happens.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/quorvel" ] || fail_now "$build/bin/quorvel is missing"
[ -f "$build/CPackConfig.cmake" ] || fail_now "$build is not a configured Linux build"

e2e_begin package
manifest="$build/install_manifest.txt"
had_manifest=0
[ -f "$manifest" ] && { cp -p "$manifest" "$work/manifest.saved"; had_manifest=1; }
sudo=""
installed=0
saver_pid=""
# The package goes again, and the developer's own `cmake --install` record
# stays as it was.
restore_machine() {
  [ -n "$saver_pid" ] && kill -KILL "$saver_pid" 2>/dev/null
  if [ "$installed" -eq 1 ]; then
    echo "cleaning up: removing the quorvel packages"
    for package in quorvel quorvel-data; do
      dpkg-query -W "$package" >/dev/null 2>&1 || continue
      $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q \
        -o DPkg::Lock::Timeout=300 "$package" >"$work/cleanup.log" 2>&1 ||
        { echo "could not remove $package:"; cat "$work/cleanup.log"; }
    done
  fi
  if [ "$had_manifest" -eq 1 ]; then
    cp -p "$work/manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
}
at_exit restore_machine

version=$("$build/bin/quorvel" --version) || fail_now "quorvel --version failed"
version=${version#quorvel }
cfg_name='Quorvel! Screen Saver Configuration.CFG'
icon_sizes="16 22 24 32 48 64 128 256"

# The files every install has, relative to its prefix.
expected_files() {
  printf '%s\n' bin/quorvel bin/quorvel-sim bin/quorvel-themegen \
    "share/quorvel/Traditional Theme 1.QVL" "share/quorvel/Night Garden Theme.QVL" \
    share/quorvel/Help.html share/quorvel/DejaVuSans.ttf \
    share/applications/org.quorvel.Quorvel.desktop share/applications/screensavers/quorvel.desktop \
    share/metainfo/org.quorvel.Quorvel.metainfo.xml \
    share/man/man6/quorvel.6.gz share/man/man1/quorvel-sim.1.gz \
    share/man/man1/quorvel-themegen.1.gz \
    share/doc/quorvel/copyright share/doc/quorvel/changelog.gz \
    share/doc/quorvel-data/copyright share/doc/quorvel-data/changelog.gz
  for n in $icon_sizes; do echo "share/icons/hicolor/${n}x${n}/apps/quorvel.png"; done
}

# Checks an installed tree below $1 with its XScreenSaver folders $2 and $3.
check_tree() {
  local prefix=$1 config_dir=$2 hack_dir=$3 f
  while IFS= read -r f; do
    [ -s "$prefix/$f" ] || fail_now "$prefix/$f is missing"
  done < <(expected_files)
  [ "$(find "$prefix/share/quorvel" -name '*.bmp' | wc -l)" -ge 96 ] || fail_now "the theme pictures are missing"
  [ -s "$config_dir/quorvel.xml" ] || fail_now "no $config_dir/quorvel.xml"
  [ -L "$hack_dir/quorvel" ] || fail_now "$hack_dir/quorvel is not a link"
  [ "$(readlink -f "$hack_dir/quorvel")" = "$(readlink -f "$prefix/bin/quorvel")" ] ||
    fail_now "$hack_dir/quorvel leads to $(readlink -f "$hack_dir/quorvel")"
  [ "$("$hack_dir/quorvel" --version)" = "quorvel $version" ] || fail_now "the hack does not run"
  for n in $icon_sizes; do
    f="$prefix/share/icons/hicolor/${n}x${n}/apps/quorvel.png"
    [ "$(identify -format '%wx%h %[channels]' "$f")" = "${n}x${n} srgba" ] ||
      fail_now "$f is $(identify -format '%wx%h %[channels]' "$f")"
  done
  # The panel's font is the system's own copy, linked.
  [ -L "$prefix/share/quorvel/DejaVuSans.ttf" ] || fail_now "the font is not a link"
  [ "$(readlink -f "$prefix/share/quorvel/DejaVuSans.ttf")" = "$(readlink -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)" ] ||
    fail_now "the font link leads to $(readlink -f "$prefix/share/quorvel/DejaVuSans.ttf")"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$prefix/share/doc/quorvel/copyright" || fail_now "the copyright file is not machine-readable"
  for f in org.quorvel.Quorvel.desktop screensavers/quorvel.desktop; do
    grep -qx 'Icon=quorvel' "$prefix/share/applications/$f" || fail_now "the desktop entry $f has no icon"
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$prefix/share/applications/$f" | grep -v ': hint: ' && fail_now "desktop entry $f"
    fi
  done
  grep -q '<launchable type="desktop-id">org.quorvel.Quorvel.desktop</launchable>' \
    "$prefix/share/metainfo/org.quorvel.Quorvel.metainfo.xml" || fail_now "the metainfo launches another entry"
  for tag in '<url type="homepage">' '<developer' '<screenshot type="default">' '<release version'; do
    grep -q "$tag" "$prefix/share/metainfo/org.quorvel.Quorvel.metainfo.xml" || fail_now "the metainfo has no $tag"
  done
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$prefix/share/metainfo/org.quorvel.Quorvel.metainfo.xml" \
      >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail_now "AppStream metainfo"; }
  fi
  if command -v man >/dev/null; then
    for f in man6/quorvel.6.gz man1/quorvel-sim.1.gz man1/quorvel-themegen.1.gz; do
      warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/$f" 2>&1 >/dev/null || true)
      [ -z "$warnings" ] || fail_now "man page $f: $warnings"
    done
  fi
  if command -v mandoc >/dev/null; then
    for f in man6/quorvel.6.gz man1/quorvel-sim.1.gz man1/quorvel-themegen.1.gz; do
      warnings=$(zcat "$prefix/share/man/$f" | mandoc -Tlint 2>&1 || true)
      [ -z "$warnings" ] || fail_now "man page $f (mandoc): $warnings"
    done
  fi
  # --help lists the options of one run.
  local help
  help=$("$prefix/bin/quorvel" --help)
  for option in --theme --max-plants --max-bugs --filter --no-filter --fps; do
    grep -q -- "$option" <<<"$help" || fail_now "quorvel --help does not list $option"
  done
}

# Files and links (not folders) still below $1.
left_below() { find "$1" \( -type f -o -type l \) 2>/dev/null | sort; }

# --- 1. cmake --install and the uninstall target ------------------------------
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail_now "cmake --install"; }
check_tree "$prefix" "$prefix/share/xscreensaver/config" "$prefix/libexec/xscreensaver"
grep -qx "$prefix/libexec/xscreensaver/quorvel" "$manifest" || fail_now "the hack link is not in the install manifest"

# A saver run in a writable install directory leaves its settings there: the
# uninstall keeps that file (and its folder) and removes everything else.
printf 'settings' >"$prefix/share/quorvel/$cfg_name"
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail_now "uninstall"; }
[ "$(left_below "$prefix")" = "$prefix/share/quorvel/$cfg_name" ] ||
  fail_now "left after uninstall: $(left_below "$prefix")"
grep -q "Kept $prefix/share/quorvel" "$work/uninstall.log" || fail_now "the uninstall did not say what it kept"
rm -f "$prefix/share/quorvel/$cfg_name"

# Again, with the program already gone: the dangling hack link goes too.
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail_now "second cmake --install"
rm "$prefix/bin/quorvel"
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail_now "uninstall with a dangling link"; }
[ -z "$(left_below "$prefix")" ] || fail_now "left after uninstall: $(left_below "$prefix")"
[ ! -e "$prefix/share/quorvel" ] && [ ! -e "$prefix/share/doc/quorvel" ] || fail_now "Quorvel's folders were left"
echo "cmake --install: complete tree, valid entry, metainfo and man pages; uninstall leaves nothing"

# --- 2. the Debian package ----------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  else
    echo "SKIP the .deb test: it installs into /usr and needs root or passwordless sudo"
    echo "PASS package-linux (install tree only)"
    exit 0
  fi
fi
for tool in cpack dpkg dpkg-deb apt-get flock Xvfb import identify lintian; do
  command -v "$tool" >/dev/null || fail_now "$tool is not installed"
done
arch=$(dpkg --print-architecture)

# One package test at a time on the machine. The lock file is opened for
# reading only, so that any user may lock a file another user made.
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/var/lock
[ -d "$lock_dir" ] || { $sudo mkdir -p /run/lock && lock_dir=/run/lock; }
lock="$lock_dir/quorvel-package-test.lock"
[ -e "$lock" ] || { : >>"$lock"; } 2>/dev/null || $sudo touch "$lock"
exec 9<"$lock"
flock -w 900 9 || fail_now "another package test held the lock for 15 minutes"

status() { dpkg-query -W -f='${Status}' quorvel 2>/dev/null || true; }
if [[ $(status) == *" installed" ]] || [[ $(dpkg-query -W -f='${Status}' quorvel-data 2>/dev/null || true) == *" installed" ]]; then
  fail_now "quorvel is already installed on this machine; remove it first (apt-get remove --purge quorvel)"
fi
present() { [ -e "$1" ] || [ -L "$1" ]; }
for path in /usr/bin/quorvel /usr/libexec/xscreensaver/quorvel /usr/share/quorvel; do
  if present "$path"; then fail_now "$path exists outside any package; remove it first"; fi
done

deb="$build/quorvel_${version}_${arch}.deb"
data_deb="$build/quorvel-data_${version}_all.deb"
rm -f "$deb" "$data_deb"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail_now "cpack -G DEB"; }
[ -s "$deb" ] && [ -s "$data_deb" ] || fail_now "cpack did not make $deb and $data_deb: $(ls "$build"/*.deb 2>/dev/null)"
field() { dpkg-deb -f "${2:-$deb}" "$1"; }
[ "$(field Package)" = quorvel ] && [ "$(field Version)" = "$version" ] || fail_now "package name or version"
[ "$(field Package "$data_deb")" = quorvel-data ] && [ "$(field Architecture "$data_deb")" = all ] ||
  fail_now "the data package is $(field Package "$data_deb") for $(field Architecture "$data_deb")"
for d in "$deb" "$data_deb"; do
  [ "$(field Section "$d")" = x11 ] || fail_now "section $(field Section "$d")"
  maintainer=$(field Maintainer "$d")
  [[ $maintainer == *"<"*@*">" && $maintainer != *.invalid* && $maintainer != *example* ]] ||
    fail_now "maintainer '$maintainer'"
  [[ $(field Homepage "$d") == https://* ]] || fail_now "no homepage: $(field Homepage "$d")"
  [ "$(field Description "$d" | wc -l)" -ge 4 ] || fail_now "no long description in $d"
done
depends=$(field Depends)
[[ $depends == *"libsdl2-2.0-0 (>="* && $depends == *libgtk-3-0* ]] ||
  fail_now "Depends not worked out by dpkg-shlibdeps: $depends"
[[ $depends == *"quorvel-data (= $version)"* && $depends == *fonts-dejavu-core* ]] ||
  fail_now "Depends without the data and the font: $depends"
dpkg-deb -c "$deb" >"$work/contents.txt"
grep -q '^l.* ./usr/libexec/xscreensaver/quorvel -> ../../bin/quorvel$' "$work/contents.txt" ||
  fail_now "the package has no hack link"
if grep -q ' ./usr/share/quorvel/' "$work/contents.txt"; then fail_now "the program package holds theme files"; fi
dpkg-deb -c "$data_deb" >"$work/data-contents.txt"
grep -q '^l.* ./usr/share/quorvel/DejaVuSans.ttf -> ../fonts/truetype/dejavu/DejaVuSans.ttf$' "$work/data-contents.txt" ||
  fail_now "the data package does not link the system's font"
if grep -q ' ./usr/bin/' "$work/data-contents.txt"; then fail_now "the data package holds programs"; fi
# Debian's own checker: no error, no warning (information is shown).
lintian -I --tag-display-limit 0 "$deb" "$data_deb" >"$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/lintian: /' || true
if grep -q '^[EW]: ' "$work/lintian.log"; then fail_now "lintian found errors or warnings"; fi
echo "packages: $(basename "$deb") $(stat -c %s "$deb") bytes (installed $(field Installed-Size) KiB)," \
  "$(basename "$data_deb") $(stat -c %s "$data_deb") bytes (installed $(field Installed-Size "$data_deb") KiB)"
echo "Depends: $depends"

installed=1
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" "$data_deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; fail_now "apt-get install $deb $data_deb"; }
# What the packages own apart from folders, which may be shared with others.
dpkg -L quorvel quorvel-data | while IFS= read -r path; do
  if [ -L "$path" ] || [ ! -d "$path" ]; then echo "$path"; fi
done >"$work/owned.txt"
find /usr/share/quorvel | sort >"$work/installed-data.txt"
check_tree /usr /usr/share/xscreensaver/config /usr/libexec/xscreensaver

out=$(/usr/bin/quorvel --help) || fail_now "/usr/bin/quorvel --help failed"
[[ $out == "usage: quorvel"* ]] || fail_now "/usr/bin/quorvel --help printed: $out"

# A short run as XScreenSaver starts a hack, on a display of our own, with a
# private home and the world kept between runs: the settings, the extras and
# the world go to that home's XDG folders, even as root, and nothing is
# written into /usr/share/quorvel.
mkdir -p "$work/home/.config/quorvel" "$work/run"
printf '[Extras]\nKeepWorldBetweenRuns=1\n' >"$work/home/.config/quorvel/Quorvel! Screen Saver Extras.ini"
start_xvfb 640x480 || fail_now "Xvfb did not start"
(cd "$work/run" && unset XSCREENSAVER_WINDOW XDG_STATE_HOME &&
  exec env DISPLAY=":$display" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CONFIG_HOME="$work/home/.config" /usr/bin/quorvel -root) >"$work/saver.log" 2>&1 &
saver_pid=$!
sleep 3
kill -0 "$saver_pid" 2>/dev/null || fail_now "quorvel -root ended on its own: $(cat "$work/saver.log")"
DISPLAY=":$display" import -window root "$work/root.png"
colours=$(identify -format '%k' "$work/root.png")
[ "$colours" -ge 500 ] || fail_now "the root window shows only $colours colours"
kill -TERM "$saver_pid"
rc=0
for _ in $(seq 60); do kill -0 "$saver_pid" 2>/dev/null || break; sleep 0.05; done
wait "$saver_pid" || rc=$?
saver_pid=""
# 0, or 143 when the saver ends by re-raising the signal after saving.
[ "$rc" -eq 0 ] || [ "$rc" -eq 143 ] || fail_now "quorvel -root ended with status $rc after SIGTERM"
[ "$(stat -c %s "$work/home/.config/quorvel/$cfg_name" 2>/dev/null)" = 808 ] ||
  fail_now "the run left no settings in ~/.config/quorvel: $(cd "$work/home" && find . | tr '\n' ' ')"
[ -s "$work/home/.local/state/quorvel/Quorvel! Screen Saver World.qvw" ] ||
  fail_now "the run kept no world in ~/.local/state/quorvel"
[ "$(stat -c %a "$work/home/.local/state/quorvel")" = 700 ] || fail_now "the state folder is not private"
find /usr/share/quorvel | sort | cmp -s - "$work/installed-data.txt" ||
  fail_now "the run wrote into /usr/share/quorvel: $(find /usr/share/quorvel | sort | diff - "$work/installed-data.txt")"
echo "installed: quorvel --help, and quorvel -root drew $colours colours, ended on SIGTERM," \
  "kept its files in its own folders"

# Remove: every file and link of the packages goes, the hack link included,
# and their folders with them (nothing of a user's is kept in /usr).
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 quorvel quorvel-data \
  >"$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; fail_now "apt-get remove"; }
if present /usr/libexec/xscreensaver/quorvel; then fail_now "apt-get remove left the hack link"; fi
if present /usr/share/quorvel; then fail_now "apt-get remove left /usr/share/quorvel: $(ls -A /usr/share/quorvel)"; fi
# With no maintainer scripts and no configuration files, a removal leaves
# nothing for a purge; a package dpkg still knows is purged.
known=""
for package in quorvel quorvel-data; do
  package_status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [ -n "$package_status" ] && [[ $package_status != *not-installed* ]]; then known="$known $package"; fi
done
if [ -n "$known" ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q -o DPkg::Lock::Timeout=300 $known \
    >"$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log"; fail_now "apt-get remove --purge"; }
fi
installed=0
[ -z "$(status)" ] || [[ $(status) == *not-installed* ]] || fail_now "dpkg still knows quorvel: $(status)"
data_status=$(dpkg-query -W -f='${Status}' quorvel-data 2>/dev/null || true)
[ -z "$data_status" ] || [[ $data_status == *not-installed* ]] || fail_now "dpkg still knows quorvel-data: $data_status"
left=""
while IFS= read -r path; do
  if present "$path"; then left="$left $path"; fi
done <"$work/owned.txt"
[ -z "$left" ] || fail_now "left after the purge:$left"
for path in /usr/share/quorvel /usr/share/doc/quorvel /usr/share/doc/quorvel-data; do
  if present "$path"; then fail_now "left after the purge: $path $(ls -A "$path")"; fi
done
echo "apt-get remove --purge: nothing left ($(wc -l <"$work/owned.txt") paths checked)"
echo "PASS package-linux"
