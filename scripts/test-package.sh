#!/usr/bin/env bash
# Checks what a build installs and packages:
#  1. `cmake --install` with DESTDIR and another prefix lays out exactly the
#     expected files; the desktop entry and the AppStream data validate; the
#     hicolor PNGs have their sizes and the SVG draws the same pixels.
#  2. (as root) `cpack -G DEB` makes tarvena_<version>_amd64.deb with its
#     Depends computed from the binaries; `apt-get install ./…deb` installs it;
#     /usr/bin/tarvena, started by an unprivileged user from a fresh $HOME,
#     maps its window (WM_CLASS = the entry's StartupWMClass), plays a tone
#     through SDL's disk driver with the installed decoder module, and on
#     "Close" writes ~/.config/tarvena/tarvena.ini and ./tarvena.list;
#     `apt-get purge` then leaves none of its files behind.
# Usage: scripts/test-package.sh [BUILD_DIR]   (default build; the build is
# made first). Needs the X environment of scripts/x-env.sh (DISPLAY set).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

fail() {
    echo "test-package: FAIL: $*" >&2
    exit 1
}
step() { echo "--- $*"; }

work=$(mktemp -d /tmp/tarvena-package.XXXXXX)
chmod 755 "$work"
program_pid=""
installed_here=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    if [ -n "$installed_here" ] && dpkg-query -W tarvena >/dev/null 2>&1; then
        apt-get purge -y -qq -o DPkg::Lock::Timeout=600 tarvena >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target tarvena tarvena_icons >/dev/null
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
version=$(cache CMAKE_PROJECT_VERSION)
sizes=(16 32 48 64 128)
expected_files() { # prefix (without the leading slash)
    printf '%s\n' "$1/bin/tarvena" "$1/$libdir/tarvena/libtarvena_decode.so" \
        "$1/$libdir/tarvena/libtarvena_output.so" \
        "$1/share/applications/tarvena.desktop" \
        "$1/share/metainfo/org.tarvena.tarvena.metainfo.xml" \
        "$1/share/icons/hicolor/scalable/apps/tarvena.svg"
    for s in "${sizes[@]}"; do echo "$1/share/icons/hicolor/${s}x${s}/apps/tarvena.png"; done
}

step "cmake --install with DESTDIR and --prefix /opt/tarvena"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/tarvena >/dev/null
diff <(expected_files opt/tarvena | sort) <(cd "$stage" && find . -type f | sed 's|^\./||' | sort) ||
    fail "cmake --install laid out other files than expected (<: missing, >: extra)"
prefix=$stage/opt/tarvena
desktop-file-validate "$prefix/share/applications/tarvena.desktop" || fail "desktop-file-validate"
# validate-tree also checks that the AppStream data names an installed desktop entry.
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"
for s in "${sizes[@]}"; do
    got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${s}x${s}/apps/tarvena.png")
    [ "$got" = "${s}x${s}" ] || fail "the ${s} px icon is $got"
    # 16 px is the designed bitmap; from 32 px up the program draws the shapes
    # tarvena.svg holds, so the two renderers may differ only in edge shading.
    [ "$s" -ge 32 ] || continue
    rsvg-convert -w "$s" -h "$s" "$prefix/share/icons/hicolor/scalable/apps/tarvena.svg" \
        -o "$work/svg$s.png"
    differ=$(compare -fuzz 10% -metric AE "$work/svg$s.png" \
        "$prefix/share/icons/hicolor/${s}x${s}/apps/tarvena.png" null: 2>&1 || true)
    [ "$differ" -le $((s * s / 100)) ] 2>/dev/null ||
        fail "tarvena.svg at $s px differs from the rendered icon in $differ pixels"
done

if [ "$(id -u)" -ne 0 ]; then
    echo "test-package: SKIP the Debian package steps (they install into /usr: run as root)"
    exit 0
fi

step "cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/tarvena_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libpulse0 libsdl2-2.0-0 libavformat59 libc6; do
    [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib (shlibdeps): $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
# Qt loads its Wayland platform plugin at run time, where shlibdeps cannot see it.
[[ ",$recommends," =~ ,\ ?qt6-wayland[\ ,] ]] || fail "Recommends lacks qt6-wayland: $recommends"
diff <(expected_files usr | sort) \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort) ||
    fail "the package holds other files than expected (<: missing, >: extra)"

step "apt-get install ./$(basename "$deb")"
if dpkg-query -W -f='${Status}' tarvena 2>/dev/null | grep -q installed; then
    echo "tarvena is installed already; purging it first"
    apt-get purge -y -qq -o DPkg::Lock::Timeout=600 tarvena >/dev/null
fi
cp "$deb" "$work/" # where apt's unprivileged download user can read it
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    "$work/$(basename "$deb")" >/dev/null
[ -x /usr/bin/tarvena ] || fail "no /usr/bin/tarvena after the install"
appstreamcli validate --no-net /usr/share/metainfo/org.tarvena.tarvena.metainfo.xml ||
    fail "appstreamcli validate on the installed data"
desktop-file-validate /usr/share/applications/tarvena.desktop || fail "desktop-file-validate"

step "/usr/bin/tarvena from a fresh \$HOME as an unprivileged user"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: start scripts/x-env.sh first"
user=nobody
home=$work/home
mkdir -p "$home/run"
chmod 700 "$home/run"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=660:duration=60" -ac 2 \
    -c:a libmp3lame -b:a 128k "$home/tone.mp3"
echo "$home/tone.mp3" >"$home/tarvena.list"
chown -R "$user:" "$home"
(cd "$home" && exec setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$home/out.raw" \
    TARVENA_STARTUP_PROBE=1 TARVENA_ERROR_LOG="$home/errors.log" \
    /usr/bin/tarvena 2>"$work/stderr.log") &
program_pid=$!

poll() { # seconds, command...: runs the command every 0.2 s until it succeeds
    local tries=$(($1 * 5))
    shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.2; done
    "$@"
}
running() { kill -0 "$program_pid" 2>/dev/null; }
mapped() { grep -qs '^tarvena-probe mapped ' "$work/stderr.log" || ! running; }
poll 30 mapped
running && grep -q '^tarvena-probe mapped ' "$work/stderr.log" ||
    fail "the window did not map: $(cat "$work/stderr.log")"
window=$(xdotool search --pid "$program_pid" --name '^tarvena ' | head -1)
[ -n "$window" ] || fail "no window of the program's"
xwininfo -id "$window" | grep -q IsViewable || fail "the window is not viewable"
wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/tarvena.desktop)
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"\$" ||
    fail "WM_CLASS $(xprop -id "$window" WM_CLASS) does not match StartupWMClass=$wm_class"

# The playlist's first entry is current at start-up; Ctrl+Alt+Home plays it.
xdotool key ctrl+alt+Home
tone_plays() { # the last 0.1 s written is mostly the 660 Hz tone
    python3 - "$home/out.raw" <<'EOF'
import math, os, struct, sys
path = sys.argv[1]
frames = 4410
try:
    size = os.path.getsize(path) // 4 * 4
except OSError:
    sys.exit(1)
if size < frames * 4:
    sys.exit(1)
with open(path, "rb") as f:
    f.seek(size - frames * 4)
    left = struct.unpack("<%dh" % (frames * 2), f.read(frames * 4))[0::2]
mean_square = sum(x * x for x in left) / frames
w = 2 * math.pi * 660 / 44100.0
s1 = s2 = 0.0
for x in left:
    s1, s2 = x + 2 * math.cos(w) * s1 - s2, s1
tone = 2 * (s1 * s1 + s2 * s2 - 2 * math.cos(w) * s1 * s2) / (frames * frames)
sys.exit(0 if mean_square > 1000**2 and tone > 0.5 * mean_square else 1)
EOF
}
poll 30 tone_plays || fail "the tone does not play ($(wc -c <"$home/out.raw" 2>/dev/null) bytes written)"
for name in decode output; do
    module=$(grep -o "/[^ ]*libtarvena_$name\\.so" "/proc/$program_pid/maps" | head -1)
    [ "$module" = "/usr/$libdir/tarvena/libtarvena_$name.so" ] ||
        fail "the $name module loaded is '$module', not the installed one"
done

# "Close" is the entry before the last ("ReplayGain") of the tray icon's menu.
tray=$(sed -n 's/^tarvena-probe tray //p' "$work/stderr.log" | tail -1)
read -r tx ty tw th <<<"$tray"
[ -n "${th:-}" ] && [ "$tw" -gt 0 ] || fail "no tray icon: $(cat "$work/stderr.log")"
xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click 3
sleep 1
xdotool key --delay 100 Up Up Return
poll 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "Close did not end the program"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr.log")"
[ -s "$home/.config/tarvena/tarvena.ini" ] || fail "no ~/.config/tarvena/tarvena.ini"
[ "$(stat -c %U "$home/.config/tarvena/tarvena.ini")" = "$user" ] || fail "tarvena.ini owner"
[ "$(head -c 2 "$home/tarvena.list" | od -An -tx1 | tr -d ' ')" = "fffe" ] ||
    fail "tarvena.list in the working folder was not saved (as UTF-16)"
[ ! -s "$home/errors.log" ] || fail "errors reported: $(cat "$home/errors.log")"

step "apt-get purge tarvena"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 tarvena >/dev/null
installed_here=""
! dpkg-query -W -f='${Status}' tarvena 2>/dev/null | grep -q installed || fail "still installed"
while read -r f; do
    [ ! -e "/$f" ] || fail "/$f is left after the purge"
done < <(expected_files usr)
for d in "/usr/$libdir/tarvena" /usr/share/icons/hicolor/scalable/apps/tarvena.svg; do
    [ ! -e "$d" ] || fail "$d is left after the purge"
done
left=$(find /usr/bin "/usr/$libdir" /usr/share/applications /usr/share/metainfo \
    /usr/share/icons/hicolor -maxdepth 3 -name '*tarvena*' 2>/dev/null)
[ -z "$left" ] || fail "left in /usr: $left"
if [ -f /usr/share/applications/mimeinfo.cache ] &&
    grep -q tarvena /usr/share/applications/mimeinfo.cache; then
    fail "the MIME cache still names tarvena.desktop"
fi
echo "test-package: OK"
