#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run script need;
# with the argument "run", only those that building and running the tool need.
# Installs only what is missing; runs apt as root directly, otherwise through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev   # Qt 6 Core, Gui, Widgets, Test
  xvfb xauth                                  # a display for the run script without one
  fonts-arphic-uming                          # a Song (宋体-style) face for the Chinese texts
  qt6-translations-l10n                       # Qt's own texts (OK button, context menu) in Chinese
  qt6-l10n-tools                              # lupdate, lrelease: the window's English texts (.ts to .qm)
  qt6-svg-dev                                 # Qt Svg: the timeline's SVG export
)
if [ "${1:-}" != run ]; then
  PACKAGES+=(
  metacity openbox libxcb1-dev libxcb-xtest0-dev  # start-up test under real window managers (X11)
  g++-mingw-w64-i686                          # compile check of the Windows port layer
  g++-mingw-w64-x86-64-posix wine64 wine      # the Windows build, run under Wine (scripts/windows.sh)
  dpkg-dev ninja-build                        # Qt for Windows from Debian's source (scripts/qt-windows.sh)
  nsis                                        # the Windows installer
  x11-utils x11-apps xdotool imagemagick      # the window under Wine: driven, waited for, photographed
  clang libclang-rt-dev lld                   # libFuzzer targets (scripts/fuzz.sh), the sanitized build
  ccache                                      # compiler cache: a second run rebuilds only what changed
  procps                                      # pgrep: the test script ends what it started in the background
  lintian desktop-file-utils appstream man-db # the package test: Debian's checkers, manual pages
  python3-pymodbus python3-serial-asyncio    # Modbus TCP that is not ours, for the gateway tests
  mbpoll                                      # a Modbus master: gateway tests and the write benchmark's yardstick
  at-spi2-core dbus python3-pyatspi           # the window as a screen reader sees it (AT-SPI test)
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
echo "setup: installing ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
