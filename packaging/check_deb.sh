#!/usr/bin/env bash
# Builds the .deb from a build directory into a scratch directory and checks
# its contents and dependencies. Usage: check_deb.sh <build dir> [cpack]
set -euo pipefail
build=$1
cpack=${2:-cpack}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2; echo "check_deb: cpack failed" >&2; exit 1; }
deb=$(ls "$scratch"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "check_deb: no .deb built" >&2; exit 1; }
echo "package: $(basename "$deb")"

fail=0
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tq38tool ./usr/bin/tq38ctl ./usr/bin/tq38sim \
         ./usr/share/applications/tq38tool.desktop \
         ./usr/share/icons/hicolor/64x64/apps/tq38tool.png; do
  if grep -q " $f\$" <<<"$contents"; then echo "contains $f"; else echo "MISSING $f" >&2; fail=1; fi
done
for f in ./usr/bin/tq38tool ./usr/bin/tq38ctl ./usr/bin/tq38sim; do
  grep -E "^-rwxr-xr-x .* $f\$" <<<"$contents" > /dev/null || { echo "NOT EXECUTABLE $f" >&2; fail=1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  if grep -Eq "(^|, )$p( |,|$)" <<<"$depends"; then echo "depends on $p"; else echo "NO DEPENDENCY ON $p" >&2; fail=1; fi
done
[ "$(dpkg-deb -f "$deb" Package)" = tq38tool ] || { echo "wrong package name" >&2; fail=1; }

# The packaged command-line tools run.
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/tq38ctl" --help > /dev/null || { echo "packaged tq38ctl does not run" >&2; fail=1; }
"$scratch/root/usr/bin/tq38sim" --help > /dev/null || { echo "packaged tq38sim does not run" >&2; fail=1; }

# The desktop entry must be valid where the validator is installed.
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$(dirname "$0")/tq38tool.desktop" || fail=1
fi
exit $fail
