#!/usr/bin/env bash
# The velmora renderer as a user meets it: a table of bad invocations with
# their one-line messages and exit status, the guarantee that a failure
# loses nothing, and batch mode.
#   cli_test.sh VELMORA SAMPLE_PNG
set -u
V=$(realpath "$1")
SAMPLE=$(realpath "$2")
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cp "$SAMPLE" "$W/in.png"
printf 'not an image at all' >"$W/bad.png"
: >"$W/empty.png"
head -c 4000 "$SAMPLE" >"$W/cut.png"
mkdir "$W/folder.png"
echo keep >"$W/out.png"   # an existing output no failure may touch

# check STATUS MESSAGE ARGS...: exit status STATUS and exactly one line on
# stderr, "velmora: " followed by MESSAGE (a shell pattern).
check() {
  local want=$1 msg=$2
  shift 2
  local err status
  err=$(cd "$W" && "$V" "$@" 2>&1 >/dev/null)
  status=$?
  [ "$status" = "$want" ] || fail "velmora $*: exit $status, expected $want ($err)"
  # shellcheck disable=SC2053
  [[ "$err" == "velmora: "$msg ]] || fail "velmora $*: said '$err', expected 'velmora: $msg'"
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "velmora $*: more than one line"
}

# Options and their values.
check 2 "unknown option '--bogus' (see velmora --help)"  in.png out.png --bogus
check 2 "unknown option '-x' (see velmora --help)"       in.png out.png -x
check 2 "--dot-size: expected a whole number from 3 to 1000 (got 'abc')"  in.png out.png --dot-size abc
check 2 "--dot-size: expected a whole number from 3 to 1000 (got '2')"    in.png out.png --dot-size 2
check 2 "--dot-size: expected a whole number from 3 to 1000 (got '7.5')"  in.png out.png --dot-size=7.5
check 2 "--dot-size: expected a whole number from 3 to 1000 (got '')"     in.png out.png --dot-size=
check 2 "--dot-size needs a value"                        in.png out.png --dot-size
check 2 "--spacing: expected a number from 50 to 100 (got '101')"         in.png out.png --spacing 101
check 2 "--jitter: expected a number from 0 to 400 (got 'nan')"           in.png out.png --jitter nan
check 2 "--jitter: expected a number from 0 to 400 (got '12px')"          in.png out.png --jitter 12px
check 2 "--color-jitter: expected a whole number from 0 to 255 (got '-1')" in.png out.png --color-jitter -1
check 2 "--specular: expected a number from 0 to 1000 (got '1e9')"        in.png out.png --specular 1e9
check 2 "--seed: expected a whole number (32-bit) (got '2147483648')"     in.png out.png --seed 2147483648
check 2 "--threads: expected a whole number from 1 to 1024 (got '0')"     in.png out.png --threads 0
check 2 "--quality: expected a whole number from 1 to 100 (got '101')"    in.png out.jpg --quality 101
check 2 "--background: expected #rrggbb or a number from 0 to 0xffffff (got '#12345')"   in.png out.png --background '#12345'
check 2 "--background: expected #rrggbb or a number from 0 to 0xffffff (got '0x1000000')" in.png out.png --background 0x1000000
check 2 "--background: expected #rrggbb or a number from 0 to 0xffffff (got 'red')"      in.png out.png --background red
check 2 "--blend: expected over-color, over-source or transparent (got 'multiply')"     in.png out.png --blend multiply
check 2 "--format: expected png or jpg (got 'gif')"       in.png -o . --format gif
check 2 "--shading takes no value"                        in.png out.png --shading=1
check 2 "-o needs a folder"                               in.png -o
# Files.
check 2 "expected INPUT OUTPUT, or INPUT... -o DIR (see velmora --help)"  in.png
check 2 "more than one input needs -o DIR (see velmora --help)"           in.png bad.png out.png
check 2 "out.bmp: output name must end in .png, .jpg or .jpeg"            in.png out.bmp
check 2 "missing.png: No such file or directory"          missing.png out.png
check 2 "bad.png: not a readable PNG, JPEG, BMP or TGA image (*)"         bad.png out.png
check 2 "empty.png: not a readable PNG, JPEG, BMP or TGA image (*)"       empty.png out.png
check 2 "cut.png: not a readable PNG, JPEG, BMP or TGA image (*)"         cut.png out.png
check 2 "folder.png: is a folder, not an image"           folder.png out.png
check 2 "nowhere/out.png: folder 'nowhere' does not exist" in.png nowhere/out.png
check 2 "in.png: output in.png is the input file (--force overwrites it)" in.png in.png
check 2 "in.png: output ./in.png is the input file (--force overwrites it)" in.png ./in.png
check 2 "-o nowhere: no such folder"                      in.png -o nowhere
check 2 "no input files (usage: velmora INPUT... -o DIR)" -o .

# Nothing was lost: the existing output and the input are intact, and no
# temporary file is left behind.
[ "$(cat "$W/out.png")" = keep ] || fail "a failed run touched out.png"
cmp -s "$SAMPLE" "$W/in.png" || fail "a failed run touched in.png"
ls "$W" | grep -q 'tmp-' && fail "temporary file left: $(ls "$W")"


# Successful runs: help, version, PNG with and without alpha, JPEG, --force.
"$V" --help | grep -q -- '--center-sampling' || fail "--help does not list --center-sampling"
"$V" --version | grep -Eq '^velmora [0-9]+\.[0-9]+' || fail "--version"
out=$(cd "$W" && "$V" in.png out.png) || fail "default render failed"
[ "$out" = "${out#velmora: wrote out.png (451x300, }" ] && fail "no result line: $out"
# PNG colour type (byte 25): 2 = RGB for an opaque result, 6 = RGBA.
ctype() { od -An -tu1 -j25 -N1 "$1" | tr -d ' '; }
[ "$(ctype "$W/out.png")" = 2 ] || fail "opaque render not written as RGB"
(cd "$W" && "$V" in.png alpha.png --blend transparent >/dev/null) || fail "transparent render failed"
[ "$(ctype "$W/alpha.png")" = 6 ] || fail "transparent render has no alpha"
(cd "$W" && "$V" in.png out.JPEG --quality 50 >/dev/null) || fail "JPEG render failed"
[ "$(od -An -tx1 -N2 "$W/out.JPEG" | tr -d ' ')" = ffd8 ] || fail "out.JPEG is not a JPEG"
cp "$W/in.png" "$W/self.png"
(cd "$W" && "$V" self.png self.png --force >/dev/null) || fail "--force failed"
cmp -s "$W/self.png" "$W/out.png" || fail "--force render differs from the plain one"

# Batch: in order, one bad file does not stop the others, the outputs match
# single renders, the status is non-zero and the summary counts.
mkdir "$W/batch" "$W/frames"
cp "$W/in.png" "$W/frames/f1.png"
cp "$W/bad.png" "$W/frames/f2.png"
cp "$W/in.png" "$W/frames/f3.png"
cp "$W/in.png" "$W/f3.png"
err=$(cd "$W" && "$V" frames/f1.png frames/f2.png frames/f3.png f3.png missing.png -o batch 2>&1 >"$W/summary")
status=$?
[ "$status" = 2 ] || fail "batch with bad files: exit $status"
expected="velmora: frames/f2.png: not a readable PNG, JPEG, BMP or TGA image (*)
velmora: f3.png: its output batch/f3.png was already written by an earlier input
velmora: missing.png: No such file or directory"
# shellcheck disable=SC2053
[[ "$err" == $expected ]] || fail "batch errors: '$err'"
grep -Eq '^velmora: 2 of 5 files rendered into batch, [0-9.]+ s, [0-9.]+ ms per megapixel$' "$W/summary" ||
  fail "batch summary: $(cat "$W/summary")"
cmp -s "$W/batch/f1.png" "$W/out.png" && cmp -s "$W/batch/f3.png" "$W/out.png" ||
  fail "batch outputs differ from the single render"
[ "$(ls "$W/batch")" = "$(printf 'f1.png\nf3.png')" ] || fail "batch wrote: $(ls "$W/batch")"
(cd "$W" && "$V" frames/f1.png frames/f3.png -o batch --format jpg >/dev/null) || fail "batch to JPEG failed"
[ -s "$W/batch/f1.jpg" ] && [ -s "$W/batch/f3.jpg" ] || fail "batch --format jpg wrote: $(ls "$W/batch")"

[ "$fails" = 0 ] && echo "all cli checks passed"
exit $((fails > 0))
