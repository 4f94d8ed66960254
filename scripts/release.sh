#!/usr/bin/env bash
# A release in one command: dist/ with
#   TQ38Tool-<version>-setup.exe      the Windows installer
#   TQ38Tool-<version>-portable.zip   tq38tool.exe, tq38ctl.exe, tq38sim.exe, the read-me,
#                                     the licence and the manual pages
#   tq38tool_<version>_<arch>.deb     the Debian package
#   tq38tool-<version>.tar.gz         the source, from git archive
#   SHA256SUMS                        the checksums of the four
# all built from the committed tree (HEAD, unpacked from the source tarball),
# so that what is handed over is what the tarball holds. Uncommitted changes
# are not in a release.
#
#   scripts/release.sh           build into dist/, print each artefact's size and the times
#   scripts/release.sh --check   build a second time in another directory and compare
#                                every artefact byte for byte
#
# Reproducible: SOURCE_DATE_EPOCH is the last commit's time; the compilers map
# the build directory to "." (-ffile-prefix-map); the zip and the installer
# carry no build time (fixed dates in the zip, none in the installer); the
# tarball is git archive's (the commit's time) through gzip -n. No compiler
# cache is used, so the second build of --check compiles everything again.
#
# Needs what scripts/windows.sh needs (Qt for Windows in its cache, which
# scripts/qt-windows.sh makes once), and the Linux build's packages. Not part
# of CI. TQ38_JOBS: parallel jobs (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: scripts/release.sh [--check]" >&2; exit 2 ;;
esac

jobs=${TQ38_JOBS:-6}
version=$(sed -nE 's/^project\(tq38tool VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export CCACHE_DISABLE=1 TZ=UTC LC_ALL=C.UTF-8
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: the tree has uncommitted changes; the release is HEAD ($commit) without them" >&2
fi

s_now() { date +%s; }
# The Qt for Windows that scripts/windows.sh uses (reused from its cache).
qt_prefix=$(bash scripts/qt-windows.sh | tail -n 1)

# build DIR: every artefact of HEAD into DIR/dist, built in DIR/src.
build() {
  local dir=$1 src t0 t
  src=$dir/src
  rm -rf "$dir"
  mkdir -p "$src" "$dir/dist"
  t0=$(s_now)
  git archive --format=tar --prefix="tq38tool-$version/" "$commit" | gzip -n -9 > "$dir/dist/tq38tool-$version.tar.gz"
  tar -xzf "$dir/dist/tq38tool-$version.tar.gz" -C "$src" --strip-components=1
  local map="-ffile-prefix-map=$src=."

  t=$(s_now)
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$map" > "$dir/linux.log"
  cmake --build "$src/build" -j"$jobs" >> "$dir/linux.log"
  (cd "$src/build" && cpack -G DEB -B "$src/build/deb" >> "$dir/linux.log")
  cp "$src/build/deb/"*.deb "$dir/dist/"
  echo "release: $dir: Linux build and .deb $(($(s_now) - t)) s"

  t=$(s_now)
  cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DCMAKE_CXX_FLAGS="$map" --no-warn-unused-cli > "$dir/windows.log"
  cmake --build "$src/build-win" --target tq38tool tq38ctl tq38sim windows_packages -j"$jobs" >> "$dir/windows.log"
  cp "$src/build-win/TQ38Tool-$version-setup.exe" "$src/build-win/TQ38Tool-$version-portable.zip" "$dir/dist/"
  echo "release: $dir: Windows build, installer and zip $(($(s_now) - t)) s"

  (cd "$dir/dist" && sha256sum -- *.exe *.zip *.deb *.tar.gz > SHA256SUMS)
  echo "release: $dir: all artefacts $(($(s_now) - t0)) s"
}

# why A B: what differs between two builds of one artefact (A and B have one
# name, in two directories).
why() {
  local a=$1 b=$2
  # listing TOOL FILE: TOOL's view of FILE, read in its directory so that the two name it alike.
  listing() { (cd "$(dirname "$2")" && $1 "$(basename "$2")" 2>&1); }
  echo "  $(cmp "$a" "$b" 2>&1 | head -n 1); $(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ"
  case "$a" in
    *.exe)
      diff <(listing "x86_64-w64-mingw32-objdump -p" "$a") <(listing "x86_64-w64-mingw32-objdump -p" "$b") |
        grep '^[<>]' | head -n 6 | sed 's/^/  PE header: /' || true ;;
    *.zip)
      diff <(listing "unzip -lv" "$a") <(listing "unzip -lv" "$b") | grep '^[<>]' | head -n 6 |
        sed 's/^/  zip: /' || true ;;
    *.deb)
      diff <(dpkg-deb -c "$a"; dpkg-deb -I "$a") <(dpkg-deb -c "$b"; dpkg-deb -I "$b") | grep '^[<>]' |
        head -n 6 | sed 's/^/  deb: /' || true ;;
    *.tar.gz)
      diff <(tar -tvzf "$a") <(tar -tvzf "$b") | grep '^[<>]' | head -n 6 | sed 's/^/  tar: /' || true ;;
  esac
}

t_all=$(s_now)
first=$root/build-release
build "$first"
rm -rf dist
mkdir -p dist
cp "$first/dist/"* dist/
echo "release: HEAD $commit, version $version, SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ))"
size() { stat -c %s "$2" | awk -v name="$1" '{ printf "release: %-40s %10d bytes (%.1f MB)\n", name, $1, $1 / 1e6 }'; }
for f in dist/*; do size "$f" "$f"; done
for exe in tq38tool tq38ctl tq38sim; do size "$exe.exe" "$first/src/build-win/bin/$exe.exe"; done

if [ "$check" = 1 ]; then
  # Another directory, so that a path that leaks into an artefact shows.
  second=$root/build-release-check
  build "$second"
  same=0
  differ=0
  for f in "$first"/dist/*; do
    name=$(basename "$f")
    if cmp -s "$f" "$second/dist/$name"; then
      echo "check: identical  $name"
      same=$((same + 1))
    else
      echo "check: DIFFERENT  $name"
      why "$f" "$second/dist/$name"
      differ=$((differ + 1))
    fi
  done
  echo "check: $same identical, $differ different (builds in $first and $second)"
fi
echo "release: done in $(($(s_now) - t_all)) s; dist/ holds the artefacts and SHA256SUMS"
