#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the installed program is complete:
#   - the layout: bin/quorvane, lib/quorvane/ (plug-in, shader library, the libraries the program
#     links), share/quorvane/QuorvaneShader.mi, and nothing of the build folder in any RPATH;
#   - the installed program renders a scene with what it finds from its own folder;
#   - the prefix moved elsewhere whole still renders (nothing points back to where it was), and
#     so does the program copied into one folder with the files it uses;
#   - the program copied away from its prefix names the plug-in it cannot find, on one line,
#     with exit status 1, and writes nothing.
#
#   install-test.sh BUILD_DIR SCENE WORK_DIR
set -euo pipefail
build=$1
scene=$2
work=$3

fail() { echo "install-test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# Nothing else tells the program where its files are.
unset QUORVANE_PLUGIN QUORVANE_SHADER_LIBRARY QUORVANE_DECLARATION

for f in bin/quorvane lib/quorvane/QuorvaneMax.dln lib/quorvane/libQuorvaneMR.so \
         share/quorvane/QuorvaneShader.mi; do
  [ -f "$prefix/$f" ] || fail "$f is not in the installed prefix"
done
[ -x "$prefix/bin/quorvane" ] || fail "bin/quorvane is not executable"
build_real=$(cd "$build" && pwd -P)
for f in "$prefix"/bin/quorvane "$prefix"/lib/quorvane/*; do
  case $f in *.mi) continue ;; esac
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build_real"; then
    fail "$(basename "$f") still looks for libraries in the build folder: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
done

# Same pixels (the header may name the files a render used).
same_image() {
  if command -v idiff >/dev/null; then idiff -q -fail 0 -failpercent 0 -warn 0 "$1" "$2" >/dev/null; else [ -s "$2" ]; fi
}

render() {  # render PROGRAM OUTPUT
  "$1" render "$scene" -o "$2" --width 24 --height 16 --elements wpp,normal -q
}

render "$prefix/bin/quorvane" "$work/installed.exr" || fail "the installed program did not render"
[ -s "$work/installed.exr" ] || fail "the installed program wrote no file"

# The prefix moved whole: the program and its libraries find each other from where they are now.
mv "$prefix" "$work/moved"
render "$work/moved/bin/quorvane" "$work/moved.exr" || fail "the moved prefix did not render"
same_image "$work/installed.exr" "$work/moved.exr" || fail "the moved prefix rendered another image"

# The program copied into one folder with everything it uses: it finds them beside itself.
mkdir -p "$work/flat"
cp "$work/moved/bin/quorvane" "$work/moved/lib/quorvane/"* "$work/moved/share/quorvane/"* "$work/flat/"
render "$work/flat/quorvane" "$work/flat.exr" || fail "the program copied beside its files did not render"
same_image "$work/installed.exr" "$work/flat.exr" || fail "the program copied beside its files rendered another image"

# The program alone in another folder, its linked libraries still reachable: it cannot find the
# plug-in, and says so.
mkdir -p "$work/lone"
cp "$work/moved/bin/quorvane" "$work/lone/quorvane"
set +e
LD_LIBRARY_PATH="$work/moved/lib/quorvane" "$work/lone/quorvane" render "$scene" -o "$work/lone/out.exr" \
  --width 24 --height 16 -q >"$work/lone.out" 2>"$work/lone.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "the program copied alone exited with $status, not 1: $(cat "$work/lone.err")"
[ "$(wc -l <"$work/lone.err")" -eq 1 ] || fail "expected one line of error, got: $(cat "$work/lone.err")"
grep -q "QuorvaneMax.dln: plug-in not found" "$work/lone.err" || fail "the message does not name the plug-in: $(cat "$work/lone.err")"
grep -qF -- "--plugin" "$work/lone.err" || fail "the message does not say how to name it: $(cat "$work/lone.err")"
[ ! -e "$work/lone/out.exr" ] || fail "the program copied alone wrote an output"
rm -rf "$work"
echo "install-test: the installed prefix renders, moved or copied flat too; a lone copy names its missing plug-in"
