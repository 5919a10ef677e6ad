#!/usr/bin/env bash
# Checks the prefix copy of a build's wine-lib.sh on a small stand-in template, with a tar whose reader
# ends as GNU tar does when a file changed while it was read (1) or could not be read (2). Callers such
# as the example scripts run with errexit and pipefail: the copy must neither end them on the 1 nor
# pass a 2 as success.
#
#   wine-lib-tests.sh BUILD/wine-lib.sh
set -euo pipefail
lib=$1
# The copies below read the stand-in template named here, not a snapshot the caller may name.
unset KIT_WINE_COPY_FROM
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-wine-lib-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC1090
. "$lib"
template=$work/template
mkdir -p "$template/drive_c/users/user/Temp" "$work/bin"
echo registry >"$template/system.reg"
echo scratch >"$template/drive_c/users/user/Temp/left-by-a-test"
real_tar=$(command -v tar)
cat >"$work/bin/tar" <<END
#!/bin/sh
"$real_tar" "\$@" || exit \$?
case " \$* " in *" -cf "*) exit \${READER_STATUS:-0} ;; esac
END
chmod +x "$work/bin/tar"
export PATH="$work/bin:$PATH"

failures=0
# check <reader status> <expected: copied | refused>
check() {
  local dst=$work/copy-$1 out
  mkdir "$dst"
  out=$(READER_STATUS=$1 bash -c 'set -euo pipefail; . "$1"; template=$2; kit_copy_template "$3"; echo copied' \
    _ "$lib" "$template" "$dst" 2>&1) || true
  case $2 in
    copied)
      [[ $out == copied ]] && [ "$(cat "$dst/system.reg")" = registry ] &&
        [ -d "$dst/drive_c/users/user/Temp" ] && [ ! -e "$dst/drive_c/users/user/Temp/left-by-a-test" ]
      ;;
    refused) [[ $out == *"could not be copied"* ]] && [[ $out != *copied ]] ;;
  esac || { echo "reader status $1: expected $2, got: $out" >&2; failures=$((failures + 1)); }
}
check 0 copied
check 1 copied
check 2 refused
# A snapshot named by KIT_WINE_COPY_FROM is read in place of the template.
snapshot=$work/snapshot
mkdir -p "$snapshot"
echo snapshot >"$snapshot/system.reg"
mkdir "$work/copy-snapshot"
(export KIT_WINE_COPY_FROM=$snapshot; template=$template; kit_copy_template "$work/copy-snapshot") &&
  [ "$(cat "$work/copy-snapshot/system.reg")" = snapshot ] ||
  { echo "KIT_WINE_COPY_FROM: the snapshot was not the copy's source" >&2; failures=$((failures + 1)); }
# A template that is itself a fresh copy for this run is used in place: nothing copied, nothing left.
(export KIT_WINE_PREFIX_FRESH=1 TMPDIR=$work/tmp; mkdir "$TMPDIR"; template=$template
  kit_own_prefix fresh && [ "$WINEPREFIX" = "$template" ] && [ "$own" = "$template" ] && [ -z "$(ls "$TMPDIR")" ] &&
  kit_drop_own_prefix &&
  [ "$(cat "$template/system.reg")" = registry ]) ||
  { echo "KIT_WINE_PREFIX_FRESH: the template was not used in place" >&2; failures=$((failures + 1)); }
[ $failures = 0 ] && echo "prefix copies: all cases passed"
