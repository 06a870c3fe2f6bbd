#!/usr/bin/env bash
# Remakes keyrus.fnt, the 8x16 CP866 font of the monochrome display, from
# Debian's console-cyrillic package. The package is only downloaded and
# unpacked into a temporary folder, never installed (installing it
# reconfigures the console).
#   bash libdispgfx/font/remake_keyrus.sh
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
TMP=$(mktemp -d /tmp/keyrus.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
(cd "$TMP" && apt-get download console-cyrillic >/dev/null)
dpkg-deb -x "$TMP"/console-cyrillic_*.deb "$TMP/pkg"
PSF="$TMP/pkg/usr/share/console-cyrillic/866_8x16.psf"
[ -f "$PSF" ] || PSF="$PSF.gz"
if [ "${PSF%.gz}" != "$PSF" ]; then gunzip -c "$PSF" >"$TMP/font.psf"; else cp "$PSF" "$TMP/font.psf"; fi
# PSF1: magic 36 04, mode, 16 bytes per glyph; 256 glyphs follow the 4-byte
# header (a Unicode table after them is dropped).
magic=$(od -An -tx1 -N4 "$TMP/font.psf" | tr -d ' \n')
case "$magic" in
  3604??10) ;;
  *) echo "not an 8x16 PSF1 font: $magic" >&2; exit 1 ;;
esac
tail -c +5 "$TMP/font.psf" | head -c 4096 >"$HERE/keyrus.fnt"
[ "$(stat -c %s "$HERE/keyrus.fnt")" = 4096 ] || { echo "short font" >&2; exit 1; }
echo "wrote $HERE/keyrus.fnt"
