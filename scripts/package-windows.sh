#!/usr/bin/env bash
# Builds the Windows release archive quorvane-VERSION-win64.zip, with the version
# that the build was configured with: the shader library QuorvaneMR.dll and its
# declaration, the plug-in QuorvaneMax.dln as built against the SDK stand-in (it
# imports the stand-in's maxcore.dll, which the archive leaves out: it runs under
# Wine with the stand-in host, not in 3ds Max), and the install note, which says
# so (packaging/INSTALL-windows.txt.in, configured with the version into the
# build folder).
#   package-windows.sh [--no-build] [--build-dir DIR] [--output DIR]
# --no-build packs what the build folder holds (default build/windows) without
# building it first. The archive lands in the output folder (default: the build
# folder). A library that the build did not produce is named and left out.
set -euo pipefail
cd "$(dirname "$0")/.."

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

if [ "$build" = 1 ]; then
  bash scripts/install-deps.sh windows
  jobs=$(nproc)
  [ "$jobs" -gt 6 ] && jobs=6
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs" --target QuorvaneMR QuorvaneMax
fi

# The archive is named after the version that the libraries carry: the one the
# build folder's generated version header gives.
header="$build_dir/generated/QuorvaneVersion.h"
version=$(sed -n 's/^inline constexpr char kQuorvaneVersionText\[\] = "\([0-9.]*\)";$/\1/p' "$header" 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "package-windows.sh: no version in $header; configure the build folder first" >&2
  exit 1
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
if [ ! -f "$build_dir/bin/QuorvaneShader.mi" ]; then
  echo "package-windows.sh: $build_dir/bin/QuorvaneShader.mi was not built" >&2
  exit 1
fi
cp "$build_dir/bin/QuorvaneShader.mi" "$staging/$name/"
# The note as the build folder's configure wrote it, in Windows line endings, for
# Notepad.
note="$build_dir/packaging/INSTALL-windows.txt"
if [ ! -f "$note" ]; then
  echo "package-windows.sh: no $note; configure the build folder first" >&2
  exit 1
fi
sed 's/$/\r/' "$note" > "$staging/$name/INSTALL.txt"

# Written beside the final name and moved into place, so that a failed run never
# leaves a partial archive where a good one was.
mkdir -p "$output"
archive="$(cd "$output" && pwd)/$name.zip"
rm -f "$archive.part"
(cd "$staging" && zip -q -X -r "$archive.part" "$name")
mv -f "$archive.part" "$archive"
echo "$archive"
