#!/usr/bin/env bash
# The manual pages stay in step with the programs: every option that a
# program's --help lists is described in its page, and every option the page
# describes (an item heading) is one the program lists (--help itself apart).
# Each page also formats without a warning from man/groff.
# Usage: check_manpages.sh <man dir> <tq38ctl> <tq38sim>
set -euo pipefail
man_dir=$1
shift

fail=0
# Long options (--name) in a text, one per line, sorted and unique.
options_in() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

for prog in "$@"; do
  name=$(basename "$prog")
  page="$man_dir/$name.1"
  if [ ! -f "$page" ]; then echo "MISSING manual page $page" >&2; fail=1; continue; fi
  help=$("$prog" --help) || { echo "$name --help failed" >&2; fail=1; continue; }
  from_help=$(options_in <<<"$help")
  # Item headings: the line after each .TP; roff writes a hyphen as \-.
  from_page=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page" | sed 's/\\-/-/g' | options_in)
  undocumented=$(comm -23 <(echo "$from_help") <(echo "$from_page"))
  stale=$(comm -13 <(echo "$from_help") <(echo "$from_page") | grep -vx -- '--help' || true)
  [ -z "$undocumented" ] || { echo "$name: --help lists, the page does not describe:" $undocumented >&2; fail=1; }
  [ -z "$stale" ] || { echo "$name: the page describes, --help does not list:" $stale >&2; fail=1; }
  if [ -z "$undocumented" ] && [ -z "$stale" ]; then
    echo "$name: $(wc -l <<<"$from_help") options, page and --help agree"
  fi
done

# Formatting, as lintian checks it.
for page in "$man_dir"/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
             man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then echo "$(basename "$page"): $warnings" >&2; fail=1; fi
done
exit $fail
