#!/usr/bin/env bash
# Builds the .deb from a build directory into a scratch directory and checks
# its contents, its fields and dependencies, then runs Debian's checkers on it:
# lintian, desktop-file-validate and appstreamcli validate(-tree). Any error or
# warning of theirs fails the check.
# Usage: check_deb.sh <build dir> <cpack> <component id>
set -euo pipefail
build=$1
cpack=$2
app_id=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail=0
for tool in dpkg-deb lintian desktop-file-validate appstreamcli; do
  command -v "$tool" > /dev/null || { echo "check_deb: $tool is not installed (scripts/setup.sh installs it)" >&2; fail=1; }
done
[ $fail = 0 ] || exit 1

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2; echo "check_deb: cpack failed" >&2; exit 1; }
deb=$(ls "$scratch"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "check_deb: no .deb built" >&2; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

contents=$(dpkg-deb -c "$deb")
desktop=./usr/share/applications/$app_id.desktop
metainfo=./usr/share/metainfo/$app_id.metainfo.xml
for f in ./usr/bin/tq38tool ./usr/bin/tq38ctl ./usr/bin/tq38sim \
         ./usr/share/man/man1/tq38tool.1.gz ./usr/share/man/man1/tq38ctl.1.gz ./usr/share/man/man1/tq38sim.1.gz \
         ./usr/share/doc/tq38tool/copyright ./usr/share/doc/tq38tool/changelog.gz \
         "$desktop" "$metainfo" ./usr/share/icons/hicolor/64x64/apps/tq38tool.png; do
  if grep -q " $f\$" <<<"$contents"; then echo "contains $f"; else echo "MISSING $f" >&2; fail=1; fi
done
for f in ./usr/bin/tq38tool ./usr/bin/tq38ctl ./usr/bin/tq38sim; do
  grep -E "^-rwxr-xr-x .* $f\$" <<<"$contents" > /dev/null || { echo "NOT EXECUTABLE $f" >&2; fail=1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins \
         "fonts-arphic-uming | fonts-noto-cjk | fonts-wqy-zenhei"; do
  if grep -Fq -- "$p" <<<"$depends"; then echo "depends on $p"; else echo "NO DEPENDENCY ON $p" >&2; fail=1; fi
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for p in qt6-translations-l10n "fonts-liberation2 | fonts-liberation"; do
  grep -Fq -- "$p" <<<"$recommends" || { echo "NO RECOMMENDATION OF $p" >&2; fail=1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = tq38tool ] || { echo "wrong package name" >&2; fail=1; }
for field in Maintainer Homepage; do
  value=$(dpkg-deb -f "$deb" "$field")
  if [ -n "$value" ]; then echo "$field: $value"; else echo "NO $field FIELD" >&2; fail=1; fi
done

# The packaged command-line tools run.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/tq38ctl" --help > /dev/null || { echo "packaged tq38ctl does not run" >&2; fail=1; }
"$root/usr/bin/tq38sim" --help > /dev/null || { echo "packaged tq38sim does not run" >&2; fail=1; }

# Debian's checkers, on what the package installs.
echo "== lintian -IE --pedantic"
lintian -IE --pedantic --fail-on error,warning "$deb" || { echo "lintian: errors or warnings" >&2; fail=1; }
echo "== desktop-file-validate"
desktop-file-validate "$root/$desktop" || fail=1
# validate-tree checks the metainfo and that the desktop entry it names is installed.
echo "== appstreamcli validate-tree"
appstreamcli validate-tree --no-net "$root" || fail=1
exit $fail
