#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (static, MinGW-w64) from Debian's own qt6-base
# source, the same version as the installed Qt, so that Debian's moc, rcc and uic
# serve as the host tools. Only what the window needs: Core, Gui, Widgets and the
# Windows platform plugin.
#
# The result goes into a cache outside the build trees, keyed on the version and
# the options, and a later run with the same key reuses it:
#   ${TQ38_QT_CACHE:-/var/cache/tq38}/qt-<version>-mingw64-<options hash>
# The last line printed is that install prefix; scripts/windows.sh passes it on to
# CMake. Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

cache_root=${TQ38_QT_CACHE:-/var/cache/tq38}
jobs=$(nproc 2>/dev/null || echo 2)
triple=x86_64-w64-mingw32

version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "qt-windows: qt6-base-dev is not installed; run scripts/setup.sh first" >&2
  exit 1
fi

# Everything that changes the result is part of the key.
options=(
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_MANUAL_TESTS=OFF
  -DQT_GENERATE_SBOM=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_tabletevent=OFF
  # Nothing of ours draws with OpenGL or Vulkan: no OpenGL, OpenGLWidgets.
  -DINPUT_opengl=no
  -DFEATURE_vulkan=OFF
  # The Direct2D platform plugin (a second build of the Windows one); the
  # Windows plugin we link keeps its DirectWrite fonts.
  -DFEATURE_direct2d1_1=OFF
  # Widgets and Gui machinery the window never uses.
  -DFEATURE_graphicsview=OFF
  -DFEATURE_mdiarea=OFF
  -DFEATURE_undocommand=OFF
  -DFEATURE_undostack=OFF
  -DFEATURE_undogroup=OFF
  -DFEATURE_undoview=OFF
  -DFEATURE_calendarwidget=OFF
  -DFEATURE_wizard=OFF
  -DFEATURE_fontdialog=OFF
  -DFEATURE_colordialog=OFF
  -DFEATURE_pdf=OFF
  -DFEATURE_movie=OFF
  -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF
  -DFEATURE_textmarkdownwriter=OFF
  # Image formats: the splash is a JPEG, the icons PNG (built in).
  -DFEATURE_gif=OFF
  -DFEATURE_ico=OFF
  # Windows draws text with its own font engines; FreeType is never asked for.
  -DFEATURE_freetype=OFF
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_libpng=OFF
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_icu=OFF
  -DFEATURE_fontconfig=OFF
  -DINPUT_openssl=no
)
compiler=$("${triple}-g++-posix" --version | head -n 1)
key=$(printf '%s\n' "$version" "$compiler" "${options[@]}" | sha256sum | cut -c1-12)
prefix="$cache_root/qt-${version//[^A-Za-z0-9.+-]/_}-mingw64-$key"

if [ -f "$prefix/.complete" ]; then
  echo "qt-windows: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

step_start=$SECONDS
step() {
  local now=$SECONDS
  [ -n "${step_name:-}" ] && echo "qt-windows: $step_name took $((now - step_start)) s" >&2
  step_name=$1
  step_start=$now
  [ -n "$step_name" ] && echo "qt-windows: $step_name ..." >&2
  return 0
}

work="$cache_root/work-$key"
mkdir -p "$work"

step "fetching the qt6-base $version source"
# A deb-src entry of our own, next to the system's binary sources.
src_list=/etc/apt/sources.list.d/tq38-qt-source.sources
if ! apt-get source --print-uris "qt6-base=$version" >/dev/null 2>&1; then
  binary=$(grep -h -E '^(URIs|Suites|Components|Signed-By):' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 4 || true)
  if [ -z "$binary" ]; then
    binary=$'URIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'
  fi
  printf 'Types: deb-src\n%s\n' "$binary" >"$src_list"
  apt-get update -qq || true
fi
srcdir=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
if [ -z "$srcdir" ]; then
  if ! (cd "$work" && apt-get source -qq --only-source "qt6-base=$version" >"$work/source.log" 2>&1); then
    echo "qt-windows: could not fetch the source of qt6-base $version with apt-get source:" >&2
    tail -n 20 "$work/source.log" >&2
    echo "qt-windows: check the deb-src entry in $src_list and the network to Debian's archive" >&2
    exit 1
  fi
  srcdir=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
fi
[ -d "$srcdir" ] || { echo "qt-windows: the source tree was not unpacked under $work" >&2; exit 1; }

step "configuring for $triple"
toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
build="$work/build"
rm -rf "$build" "$prefix"
mkdir -p "$build"
if ! cmake -S "$srcdir" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo \
  "${options[@]}" >"$work/configure.log" 2>&1; then
  tail -n 40 "$work/configure.log" >&2
  echo "qt-windows: configure failed; the whole log is $work/configure.log" >&2
  exit 1
fi

step "building Core, Gui, Widgets and the Windows platform plugin"
if ! cmake --build "$build" --parallel "$jobs" >"$work/build.log" 2>&1; then
  grep -E 'error|Error' "$work/build.log" | head -n 30 >&2 || true
  tail -n 20 "$work/build.log" >&2
  echo "qt-windows: build failed; the whole log is $work/build.log" >&2
  exit 1
fi

step "installing into $prefix"
cmake --install "$build" >"$work/install.log" 2>&1
touch "$prefix/.complete"
step ""
rm -rf "$build"
echo "qt-windows: Qt for Windows in $prefix ($(du -sh "$prefix" | cut -f1))" >&2
echo "$prefix"
