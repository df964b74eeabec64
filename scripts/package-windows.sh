#!/usr/bin/env bash
# Builds the Windows release archive quorvane-1.10.00-win64.zip: the two DLLs,
# the shader declaration and the install note.
#   package-windows.sh [--no-build] [--build-dir DIR] [--output DIR]
# --no-build packs what the build folder holds (default build/windows) without
# building it first. The archive lands in the output folder (default: the build
# folder). A library that the build did not produce is named and left out.
set -euo pipefail
cd "$(dirname "$0")/.."

version=1.10.00
build=1
build_dir=build/windows
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --build-dir) build_dir="${2:?--build-dir needs a folder}"; shift ;;
    --output) output="${2:?--output needs a folder}"; shift ;;
    *) echo "package-windows.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
output="${output:-$build_dir}"

# The archive is named after the version that the libraries carry.
if ! grep -q "\"FileVersion\", \"$version.0\"" shader/resources/QuorvaneMR.rc; then
  echo "package-windows.sh: shader/resources/QuorvaneMR.rc does not give version $version.0" >&2
  exit 1
fi

if [ "$build" = 1 ]; then
  bash scripts/install-deps.sh windows
  jobs=$(nproc)
  [ "$jobs" -gt 6 ] && jobs=6
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs" --target QuorvaneMR QuorvaneMax
fi

name="quorvane-$version-win64"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir "$staging/$name"

# Shipped without their symbol tables; the export tables stay.
strip=x86_64-w64-mingw32-strip
command -v "$strip" >/dev/null || strip=""
found=0
for library in QuorvaneMR.dll QuorvaneMax.dln; do
  if [ -f "$build_dir/bin/$library" ]; then
    cp "$build_dir/bin/$library" "$staging/$name/"
    [ -n "$strip" ] && "$strip" --strip-unneeded "$staging/$name/$library"
    found=$((found + 1))
  else
    echo "package-windows.sh: $build_dir/bin/$library was not built; the archive goes without it" >&2
  fi
done
if [ "$found" = 0 ]; then
  echo "package-windows.sh: no library in $build_dir/bin; build with the windows preset first" >&2
  exit 1
fi
cp shader/QuorvaneShader.mi "$staging/$name/"
# The note in Windows line endings, for Notepad.
sed 's/$/\r/' packaging/INSTALL-windows.txt > "$staging/$name/INSTALL.txt"

# Written beside the final name and moved into place, so that a failed run never
# leaves a partial archive where a good one was.
mkdir -p "$output"
archive="$(cd "$output" && pwd)/$name.zip"
rm -f "$archive.part"
(cd "$staging" && zip -q -X -r "$archive.part" "$name")
mv -f "$archive.part" "$archive"
echo "$archive"
