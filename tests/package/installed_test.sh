#!/usr/bin/env bash
# The Debian package on this machine: installs build/zorva_*.deb with apt-get, checks the
# installed files with the desktop's own validators, starts the installed programs as a
# user would (the desktop entry's command in the home folder, under Xvfb, and the
# window-free node), runs the window's two-namespace end-to-end test against them, and
# removes the package again, also when a check fails. Needs root; exit 77 without it.
#   installed_test.sh BUILD_DIR
set -uo pipefail
build="$(realpath "${1:-build}")"
here="$(cd "$(dirname "$0")" && pwd)"
if ((EUID != 0)); then
  echo "skipped: installing a package needs root"
  exit 77
fi
debs=("$build"/zorva_*.deb)
if [[ ! -f "${debs[0]}" ]]; then
  echo "FAIL: no package in $build (run scripts/package.sh)"
  exit 1
fi
if dpkg-query -W -f='${Status}' zorva 2>/dev/null | grep -q "install ok installed"; then
  echo "FAIL: a zorva package is installed already; this test would remove it"
  exit 1
fi
# shellcheck source=../gui/segment.sh
source "$here/../gui/segment.sh"
work="$(mktemp -d /tmp/zorva-package.XXXXXX)"
remove_package() {
  segment_down
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zorva >/dev/null 2>&1
  rm -rf "$work"
}
trap remove_package EXIT
trap 'exit 1' INT TERM
fail=0
failed() {
  echo "FAIL: $*"
  fail=1
}

echo "-- install ${debs[0]##*/}"
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[0]}" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log"
  echo "FAIL: apt-get install"
  exit 1
fi
for f in /usr/bin/zorva /usr/bin/zorva-node /usr/share/applications/zorva.desktop \
  /usr/share/metainfo/org.zorva.Zorva.metainfo.xml /usr/share/man/man1/zorva.1.gz \
  /usr/share/doc/zorva/copyright /usr/share/icons/hicolor/scalable/apps/zorva.svg; do
  [[ -e "$f" ]] || failed "$f is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
  [[ -s "/usr/share/icons/hicolor/${size}x${size}/apps/zorva.png" ]] || failed "no ${size}x${size} icon"
done

echo "-- validators"
desktop-file-validate /usr/share/applications/zorva.desktop || failed "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/org.zorva.Zorva.metainfo.xml ||
  failed "appstreamcli validate"
man_warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man1/zorva.1.gz 2>&1 >/dev/null)"
[[ -z "$man_warnings" ]] || failed "the manual page warns: $man_warnings"

echo "-- command line"
version="$(zorva --version)"
[[ "$version" == "zorva 0.8.0" ]] || failed "zorva --version printed '$version'"
zorva --help | grep -q -- "--headless" || failed "zorva --help does not list --headless"
zorva --no-such-option >/dev/null 2>&1
[[ $? -eq 2 ]] || failed "an unknown option does not end with exit code 2"

# A user's start in the home folder, on a one-host segment of its own (a network
# namespace): the files go to ~/.local/share/zorva, none into the home folder itself.
echo "-- the desktop entry's command, started in the home folder"
segment_up "zvpkg$$" 1 || exit 1
home="$work/home"
mkdir -p "$home"
exec_line="$(sed -n 's/^Exec=//p' /usr/share/applications/zorva.desktop)"
data="$home/.local/share/zorva"
segment_exec 1 env HOME="$home" bash -c '
  cd "$HOME"
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
    $1 >\"$2/window.log\" 2>&1 &
    pid=\$!
    for _ in \$(seq 300); do
      xwininfo -root -tree 2>/dev/null | grep -q \"\\\"ZORVA\\\"\" && [[ -s \"$3/ViewFile.html\" ]] && break
      sleep 0.1
    done
    xwininfo -root -tree 2>/dev/null | grep \"\\\"ZORVA\\\"\" | head -1 >\"$2/window.txt\"
    kill -TERM \$pid
    wait \$pid
    echo \$? >\"$2/window.rc\"
  "
' _ "$exec_line" "$work" "$data"
[[ -s "$work/window.txt" ]] || failed "no window titled ZORVA appeared: $(cat "$work/window.log")"
[[ "$(cat "$work/window.rc" 2>/dev/null)" == 0 ]] || failed "the window did not end in order"
grep -q '^username=' "$data/Zorva.ini" 2>/dev/null || failed "no Zorva.ini in $data"
[[ "$(stat -c %a "$data")" == 700 ]] || failed "$data is not private to the user"
for f in Zorva.ini message.txt iplist.txt ViewFile.html; do
  [[ ! -e "$home/$f" ]] || failed "$f landed in the home folder"
done

echo "-- zorva --headless in the home folder runs as zorva-node, in the same data folder"
rm -f "$data/ViewFile.html"
segment_exec 1 env HOME="$home" bash -c '
  cd "$HOME"
  zorva --headless 2>"$1/node.err" &
  pid=$!
  for _ in $(seq 100); do [[ -s "$2/ViewFile.html" ]] && break; sleep 0.05; done
  readlink "/proc/$pid/exe" >"$1/node.exe"
  kill -TERM "$pid"
  wait "$pid"
' _ "$work" "$data"
[[ "$(cat "$work/node.exe")" == /usr/bin/zorva-node ]] ||
  failed "the node ran as '$(cat "$work/node.exe")'"
[[ -s "$data/ViewFile.html" ]] || failed "the node wrote no board into $data: $(cat "$work/node.err")"
segment_down

echo "-- the window's end-to-end test against the installed programs"
if [[ -x "$build/tests/gui/gui_e2e_window" ]]; then
  bash "$here/../gui/run_e2e.sh" /usr/bin/zorva "$build/tests/gui/gui_e2e_window" ||
    failed "the end-to-end test"
else
  failed "$build/tests/gui/gui_e2e_window is not built"
fi

echo "-- remove"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zorva >/dev/null 2>&1 || failed "apt-get purge"
for f in /usr/bin/zorva /usr/bin/zorva-node /usr/share/applications/zorva.desktop; do
  [[ ! -e "$f" ]] || failed "$f is left after the removal"
done
((fail == 0)) && echo "installed package: ok"
exit "$fail"
