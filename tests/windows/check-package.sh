#!/bin/sh
# Packs the built DLLs with scripts/package-windows.sh and checks the archive:
# its entries, and the export and resource tables of the stripped libraries in it.
#   check-package.sh SOURCE_DIR BUILD_DIR WORK_DIR OBJDUMP VERSION_TEXT
set -eu
source_dir="$1"
build_dir="$2"
work="$3"
objdump="$4"
top="quorvane-$5-win64"
rm -rf "$work"
mkdir -p "$work"
archive=$(bash "$source_dir/scripts/package-windows.sh" --no-build --build-dir "$build_dir" --output "$work")
[ "$(basename "$archive")" = "$top.zip" ] || { echo "archive named $archive" >&2; exit 1; }

expected="$top/
$top/INSTALL.txt
$top/QuorvaneMR.dll
$top/QuorvaneMax.dln
$top/QuorvaneShader.mi"
actual=$(unzip -Z1 "$archive" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  printf 'archive holds:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  exit 1
fi

cd "$work"
unzip -q "$archive"
for name in QuorvaneShader QuorvaneShader_init QuorvaneShader_exit QuorvaneShader_version miSetModuleHandle; do
  "$objdump" -p "$top/QuorvaneMR.dll" | grep -q "\] $name\$" || { echo "QuorvaneMR.dll lost export $name" >&2; exit 1; }
done
# The stripped plug-in keeps its ordinals and its resources: dialogs, strings, the
# banner and the version.
cmake -DOBJDUMP="$objdump" -DFILE="$top/QuorvaneMax.dln" \
  "-DORDINALS=1=LibDescription\;2=LibNumberClasses\;3=LibClassDesc\;4=LibVersion\;6=LibInitialize\;7=LibShutdown" \
  "-DRESOURCE_TYPES=5\;6\;10\;16" -DHOST_IMPORTS=maxcore.dll \
  -P "$source_dir/tests/windows/CheckPeTables.cmake" >/dev/null
echo "ok: $archive"
