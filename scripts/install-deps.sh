#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: asks apt only when something is missing.
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config clang-format
  qt6-base-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsdl2-dev libpulse-dev libxcb1-dev libxcb-keysyms1-dev libx11-dev libfontconfig-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev ffmpeg python3
  xvfb xauth openbox trayer xdotool x11-utils x11-xserver-utils imagemagick
  sox hyperfine time libclang-rt-14-dev clang)
test_pkgs+=(pulseaudio pulseaudio-utils)  # a real sound server for the engine's output tests and the bench
test_pkgs+=(pipewire pipewire-pulse wireplumber)  # the output's tests again on PipeWire's PulseAudio server, as desktops run it
test_pkgs+=(playerctl dbus-daemon dbus-bin)  # MPRIS e2e: a private session bus, playerctl, dbus-monitor
test_pkgs+=(dpkg-dev desktop-file-utils appstream librsvg2-bin)  # test-package.sh: cpack's shlibdeps, validators, SVG render
test_pkgs+=(ccache)  # test.sh: repeated runs compile only what changed
test_pkgs+=(zzuf)  # mutates media files for the engine's damaged-file tests
test_pkgs+=(icecast2)  # a real internet radio server for the stream and stress tests
test_pkgs+=(xdg-desktop-portal python3-dbus python3-gi weston xwayland)  # the GlobalShortcuts portal and Wayland session tests
test_pkgs+=(musepack-tools)  # mpcenc: Musepack fixtures (ffmpeg decodes Musepack but cannot write it)
test_pkgs+=(qt6-wayland)  # Qt's Wayland platform plugin: the program as a native client of weston
test_pkgs+=(python3-pyatspi at-spi2-core)  # the accessibility test reads the window through AT-SPI
test_pkgs+=(dbus-x11)  # dbus-launch, as desktops have it: the test that no bus is started by tarvena can fail
test_pkgs+=(mpg123)  # bench/desktop_playback plays the same file with it for comparison

# --list prints the packages of the mode that follows it instead of installing.
list=""
[ "${1:-}" = "--list" ] && list=1 && shift
want=("${build_pkgs[@]}")
[ "${1:-}" = "--test" ] && want+=("${test_pkgs[@]}")
[ "${1:-}" = "--run" ] && want+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox trayer x11-utils xdotool)
[ -n "$list" ] && printf '%s\n' "${want[@]}" && exit 0

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
