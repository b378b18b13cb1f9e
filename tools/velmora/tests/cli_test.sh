#!/usr/bin/env bash
# The velmora renderer as a user meets it: bad invocations and hostile files
# with their one-line messages and exit status, the guarantee that a failure
# loses nothing, batch planning, pipes, signals and limits.
#   cli_test.sh VELMORA SAMPLE_PNG MAKE_FIXTURES
# VELMORA_SANITIZED=1 (set by the sanitizer build) skips the memory-limit
# cases: an address sanitizer reserves more address space than any limit.
set -u
VELMORA=$(realpath "$1")
SAMPLE=$(realpath "$2")
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Watchdog: every run of velmora ($V, a wrapper) is stopped after $limit
# seconds, and once one has been, every later run fails at once. A hang (an
# option parser that loops, a run waiting for input it should not read)
# then fails the test in one limit's time, not the whole test's.
limit=20
[ "${VELMORA_SANITIZED:-0}" = 1 ] && limit=60
mkdir "$W/bin"
V=$W/bin/velmora
cat >"$V" <<WRAPPER
#!/bin/sh
[ -e "$W/bin/stopped" ] && exit 124
timeout --foreground -k 5 $limit "$VELMORA" "\$@"
status=\$?
[ \$status = 124 ] || [ \$status = 137 ] && echo "velmora \$*" >>"$W/bin/stopped"
exit \$status
WRAPPER
chmod +x "$V"

mkdir "$W/fx"
"$3" "$W/fx" || { echo "FAIL: make_fixtures"; exit 1; }
cp "$SAMPLE" "$W/in.png"
mkdir "$W/folder.png"
echo keep >"$W/out.png"   # an existing output no failure may touch

# check STATUS MESSAGE ARGS...: exit status STATUS and exactly one line on
# stderr, "velmora: " followed by MESSAGE (a shell pattern). Messages that
# list the formats, extensions or blend modes match their stable part with
# '*' (the lists come from the codec and mode tables; options_test checks
# that a refused choice's message names them all), and the values refused are ones no format or mode
# will ever take ('none', -1), so adding either edits no text here.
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
check 2 "--dot-size: expected a whole number from 3 to 1000 (got '7.5')"  in.png out.png --dot-size=7.5
check 2 "--dot-size needs a value"                        in.png out.png --dot-size
check 2 "--jitter: expected a number from 0 to 400 (got 'nan')"           in.png out.png --jitter nan
check 2 "--seed: expected a whole number (32-bit) (got '2147483648')"     in.png out.png --seed 2147483648
check 2 "--png-compression: expected a whole number from 0 to 9 (got '10')" in.png out.png --png-compression 10
check 2 "--background: expected #rrggbb or a number from 0 to 0xffffff (got 'red')"      in.png out.png --background red
check 2 "--blend: expected * (got '-1')"                  in.png out.png --blend=-1
check 2 "--format: expected * (got 'none')"               in.png -o . --format none
check 2 "--raw: expected WIDTHxHEIGHT, each from 1 to 65535 (got '0x5')" --raw 0x5 - -
check 2 "--shading takes no value"                        in.png out.png --shading=1
check 2 "-o needs a value"                                in.png -o
# Invocations and paths.
check 2 "expected INPUT OUTPUT, or INPUT... -o DIR (see velmora --help)"  in.png
check 2 "more than one input needs -o DIR (see velmora --help)"           in.png fx/upright.png out.png
check 2 "out.none: output name must end in .png, *"        in.png out.none
check 2 "missing.png: No such file or directory"          missing.png out.png
check 2 "folder.png: is a folder, not an image"           folder.png out.png
check 2 "nowhere/out.png: folder 'nowhere' does not exist" in.png nowhere/out.png
check 2 "folder.png: output is not a regular file"        in.png folder.png
check 2 "/dev/null: output is not a regular file"         in.png /dev/null --format png
check 2 "in.png: is the input file (--force overwrites it)" in.png in.png
check 2 "./in.png: is the input file (--force overwrites it)" in.png ./in.png
check 2 "-o nowhere: no such folder"                      in.png -o nowhere
check 2 "no input files (usage: velmora INPUT... -o DIR)" -o .
ln -s in.png "$W/link.png"
ln "$W/in.png" "$W/hard.png"
check 2 "link.png: is the input file (--force overwrites it)" in.png link.png
check 2 "hard.png: is the input file (--force overwrites it)" in.png hard.png

# Hostile and unusual files: one row per fault. Truncations cut each format
# in its header, in its pixel data and just before its end.
(cd "$W" && "$V" fx/upright.png fx/ok.webp && "$V" fx/upright.png fx/ok.tif &&
  "$V" fx/upright.png fx/ok.jpg) 2>/dev/null || fail "cannot make ok.webp, ok.tif, ok.jpg"
cut_file() {  # cut_file FILE BYTES NAME
  head -c "$2" "$W/fx/$1" >"$W/fx/$3"
}
size() { stat -c %s "$W/fx/$1"; }
cut_file upright.png 20 cut-header.png
cut_file upright.png $(($(size upright.png) / 2)) cut-data.png
cut_file upright.png $(($(size upright.png) - 6)) cut-end.png
cut_file ok.jpg 100 cut-header.jpg
cut_file ok.jpg $(($(size ok.jpg) / 2)) cut-data.jpg
cut_file ok.jpg $(($(size ok.jpg) - 2)) cut-end.jpg
cut_file ok.webp 20 cut-header.webp
cut_file ok.webp $(($(size ok.webp) / 2)) cut-data.webp
cut_file ok.tif 100 cut-header.tif
cut_file ok.tif $(($(size ok.tif) / 2)) cut-data.tif
(cd "$W" && "$V" fx/icc.png fx/icc-ok.tif) 2>/dev/null || fail "cannot make icc-ok.tif"
cut_file icc-ok.tif $(($(size icc-ok.tif) - 29)) cut-profile.tif
printf 'GIF89a\001\000\001\000\000\000\000;' >"$W/fx/a.gif"
printf '\000\000\000\030ftypheic\000\000\000\000mif1heic' >"$W/fx/a.heic"
printf 'not an image at all' >"$W/fx/junk.png"
printf '\000\000\000\040ftypisom\000\000\002\000isomiso2avc1mp41' >"$W/fx/clip.mp4"
printf '\032\105\337\243\001\000\000\000' >"$W/fx/clip.webm"
: >"$W/fx/empty.png"
while read -r file msg; do
  check 2 "fx/$file: $msg" "fx/$file" out.png
done <<'EOF'
cut-header.png corrupt PNG: the file ends early
cut-data.png corrupt PNG: *
cut-end.png corrupt PNG: the file ends early
cut-header.jpg no picture size in the header (truncated or corrupt)
cut-data.jpg corrupt JPEG: *
cut-end.jpg corrupt JPEG: *
cut-header.webp corrupt WebP header
cut-data.webp corrupt or truncated WebP
cut-header.tif corrupt TIFF: Failed to read directory at offset *
cut-data.tif corrupt TIFF: Failed to read directory at offset *
cut-profile.tif damaged TIFF: IO error during reading of "ICC Profile"; tag ignored
jpeg-strip-bad.tif damaged TIFF: Corrupt JPEG data: *
exif-crc.png corrupt PNG: eXIf: CRC error
iccp-crc.png corrupt PNG: iCCP: *
icc-gap.jpg damaged JPEG: ICC profile segment 2 of 3 missing
bad-crc.png corrupt PNG: IDAT: CRC error
liar.png truncated PNG: the header's size cannot fit in the file
liar.jpg 60000x60000 is 3600.0 megapixels, over the limit of 250 (--max-megapixels)
bomb.png 20000x20000 is 400.0 megapixels, over the limit of 250 (--max-megapixels)
escape.png corrupt PNG: a?1B??5B??32?: invalid chunk type
a.gif GIF is not read (convert it to PNG first)
a.heic HEIF and AVIF are not read (convert to JPEG or PNG first)
clip.mp4 video is not read: decode it to BGRA frames with ffmpeg and paint them with --raw (see velmora --help)
clip.webm video is not read: decode it to BGRA frames with ffmpeg and paint them with --raw (see velmora --help)
junk.png not a * image
empty.png empty file
EOF
check 2 "fx/upright.png: 40x30 is 0.0 megapixels, over the limit of 0.001 (--max-megapixels)" \
  fx/upright.png out.png --max-megapixels 0.001
check 2 "/dev/zero: not a * image"                        /dev/zero out.png
# Pictures larger than the output format holds: refused before rendering,
# nothing written (65,501..65,535 fit the header but most readers refuse).
while read -r in out msg; do
  check 2 "fx/$out: $msg" "fx/$in" "fx/$out"
  [ -e "$W/fx/$out" ] && fail "refused $out was written"
done <<'EOF'
tall.png tall.jpg 16x70000 does not fit in JPEG (at most 65500 pixels a side)
tall-band.png tall.jpg 16x65501 does not fit in JPEG (at most 65500 pixels a side)
tall.png tall.webp 16x70000 does not fit in WebP (at most 16383 pixels a side)
wide.png wide.webp 16384x16 does not fit in WebP (at most 16383 pixels a side)
EOF
# Raw bytes of a file never reach the terminal.
(cd "$W" && "$V" - out.png <fx/escape.png 2>&1 | grep -q $'\x1b') && fail "control bytes echoed"

# Nothing was lost: the existing output and the input are intact, and no
# temporary file is left behind.
[ "$(cat "$W/out.png")" = keep ] || fail "a failed run touched out.png"
cmp -s "$SAMPLE" "$W/in.png" || fail "a failed run touched in.png"
ls -A "$W" | grep -q '^\.vm-' && fail "temporary file left: $(ls -A "$W")"

# Pictures that must come out right: each pair renders to the same bytes.
render() { (cd "$W" && "$V" "$@" 2>/dev/null) || fail "velmora $* failed"; }
render fx/upright.png fx/upright-out.png
for n in 1 2 3 4 5 6 7 8; do   # EXIF orientation: stored turned, shown upright
  render fx/orient-$n.png fx/o$n.png
  cmp -s "$W/fx/o$n.png" "$W/fx/upright-out.png" || fail "orientation $n not upright"
done
for f in no-orient.png t-strips.tif t-tiles.tif t-tiles-raw.tif t-planes.tif t-tile-planes.tif t-tiles16.tif \
  t-planes16.tif t-orient-{1,2,3,4,5,6,7,8}.tif t-header-{wb,w8l,w8b}.tif; do   # EXIF without orientation; TIFF layouts and headers
  render "fx/$f" "fx/$f.png"
  cmp -s "$W/fx/$f.png" "$W/fx/upright-out.png" || fail "$f does not render as upright.png"
done
render fx/pal.png fx/pal-ref.png   # palette TIFF (libtiff's general reader), tiled, turned
for f in pal-strips.tif pal-tiles.tif pal-orient-6.tif; do
  render "fx/$f" "fx/$f.png"
  cmp -s "$W/fx/$f.png" "$W/fx/pal-ref.png" || fail "$f does not render as pal.png"
done
render fx/rgba.png fx/rgba-ref.png --blend transparent   # 16-bit straight alpha, tiled
render fx/rgba16.tif fx/rgba16.png --blend transparent
cmp -s "$W/fx/rgba16.png" "$W/fx/rgba-ref.png" || fail "16-bit RGBA TIFF differs from its 8-bit twin"
render fx/assoc.png fx/assoc-ref.png --blend transparent   # premultiplied 16-bit alpha, planes
render fx/assoc16.tif fx/assoc16.png --blend transparent
cmp -s "$W/fx/assoc16.png" "$W/fx/assoc-ref.png" || fail "premultiplied TIFF differs from its straight twin"
render fx/no-orient.jpg fx/no-orient-jpg.png
render fx/no-orient-ref.jpg fx/no-orient-ref.png
cmp -s "$W/fx/no-orient-jpg.png" "$W/fx/no-orient-ref.png" || fail "JPEG EXIF without orientation"
# The largest JPEG side there is, written and read back at its size.
render fx/tall-ok.png fx/tall-ok.jpg
render fx/tall-ok.jpg fx/tall-back.png
[ "$(od -An -tx1 -j16 -N8 "$W/fx/tall-back.png" | tr -d ' ')" = 000000100000ffdc ] || fail "16x65500 JPEG"
# Said, not silent: a profile of another colour space is left out; a TIFF of
# several pages renders its first.
while read -r in note; do
  err=$(cd "$W" && "$V" "fx/$in" "fx/$in.png" 2>&1)
  status=$?
  [ "$status" = 0 ] && [ "$err" = "velmora: fx/$in: $note" ] || fail "$in: exit $status, said '$err'"
  grep -q iCCP "$W/fx/$in.png" && fail "$in: profile written"
done <<'EOF'
cmyk-icc.jpg left out its CMYK colour profile, which does not describe the RGB output
gray-icc.png left out its GRAY colour profile, which does not describe the RGB output
pages.tif a TIFF of several pages: only the first is rendered
EOF
cmp -s "$W/fx/pages.tif.png" "$W/fx/upright-out.png" || fail "first page of pages.tif"
render fx/orient-6.jpg fx/o6j.png   # stored 30x40, shown 40x30
[ "$(od -An -tx1 -j16 -N8 "$W/fx/o6j.png" | tr -d ' ')" = 000000280000001e ] || fail "JPEG orientation 6"
render fx/deep.png fx/deep-out.png            # 16 bits rounded once, no banding
render fx/deep8.png fx/deep8-out.png
cmp -s "$W/fx/deep-out.png" "$W/fx/deep8-out.png" || fail "16-bit PNG differs from its rounded twin"
render fx/palette.png fx/pal-out.png --blend transparent   # palette + tRNS keeps alpha
render fx/palette-rgba.png fx/rgba-out.png --blend transparent
cmp -s "$W/fx/pal-out.png" "$W/fx/rgba-out.png" || fail "palette+tRNS differs from its RGBA twin"
render fx/cmyk.jpg fx/cmyk-out.png
[ "$(od -An -tx1 -j16 -N8 "$W/fx/cmyk-out.png" | tr -d ' ')" = 000000280000001e ] || fail "CMYK JPEG"
# The ICC profile goes to every output format.
for out in icc-out.png icc-out.jpg icc-out.webp icc-out.tif; do
  render fx/icc.jpg "fx/$out"
  render "fx/$out" fx/icc-back.png
  grep -q iCCP "$W/fx/icc-back.png" || fail "ICC profile lost through $out"
done
# PNG colour type (byte 25): 2 = RGB for an opaque result, 6 = RGBA.
ctype() { od -An -tu1 -j25 -N1 "$1" | tr -d ' '; }
[ "$(ctype "$W/fx/upright-out.png")" = 2 ] || fail "opaque render not written as RGB"
[ "$(ctype "$W/fx/pal-out.png")" = 6 ] || fail "transparent render has no alpha"

# Successful runs: help, options, version, JPEG, --force, stdin and stdout.
"$V" --help | grep -q -- '--center-sampling, --point-sampling' || fail "--help"
"$V" --options-json | grep -q '^{"name":"dot-size","sketch":"dotSize","kind":"int","min":3,"max":1000,"default":8,' ||
  fail "--options-json: $("$V" --options-json | head -2)"
json=$("$V" --options-json | python3 -m json.tool 2>&1 >/dev/null) || fail "--options-json is not JSON: $json"
"$V" --version | grep -Eq '^velmora [0-9]+\.[0-9]+' || fail "--version"
# Status lines: on a terminal or with --verbose; silent in a script.
err=$(cd "$W" && "$V" in.png out.png --verbose 2>&1 >/dev/null) || fail "verbose render failed"
[[ "$err" == "velmora: wrote out.png (451x300; thread limit "*"; read "*" ms, render "*" ms, write "*" ms)" ]] ||
  fail "status line: $err"
# --threads N reaches the render: its status line gives the limit it ran
# under (capped at the processors).
for n in 1 2; do
  want=$((n < $(nproc) ? n : $(nproc)))
  err=$(cd "$W" && "$V" in.png out.png --verbose --threads $n 2>&1 >/dev/null)
  [[ "$err" == *"; thread limit $want; "* ]] || fail "--threads $n: $err"
done
err=$(cd "$W" && "$V" in.png out.png 2>&1 >/dev/null) || fail "default render failed"
[ -z "$err" ] || fail "a render with stderr not a terminal said: $err"
if command -v script >/dev/null; then  # a terminal for stderr
  tty=$(cd "$W" && script -qec "'$V' in.png out.png 2>&1 >/dev/null" /dev/null)
  [[ "$tty" == "velmora: wrote out.png "* ]] || fail "no status line on a terminal: '$tty'"
  tty=$(cd "$W" && script -qec "'$V' in.png out.png --quiet 2>&1 >/dev/null" /dev/null)
  [ -z "$tty" ] || fail "--quiet on a terminal said: '$tty'"
fi
render in.png out.JPEG --quality 50
[ "$(od -An -tx1 -N2 "$W/out.JPEG" | tr -d ' ')" = ffd8 ] || fail "out.JPEG is not a JPEG"
cp "$W/in.png" "$W/self.png"
render self.png self.png --force
cmp -s "$W/self.png" "$W/out.png" || fail "--force render differs from the plain one"
(cd "$W" && "$V" - - <in.png >piped.png 2>/dev/null) || fail "- - failed"
cmp -s "$W/piped.png" "$W/out.png" || fail "stdin to stdout differs from the file render"
(cd "$W" && "$V" in.png - --format jpg 2>/dev/null | od -An -tx1 -N2 | tr -d ' ' | grep -q ffd8) ||
  fail "--format jpg to stdout"
err=$(cd "$W" && "$V" in.png - 2>&1 >/dev/full)
status=$?
[ "$status" = 1 ] && [ "$err" = "velmora: standard output: cannot write: No space left on device" ] ||
  fail "write error on stdout: exit $status, '$err'"
# Replacing an output keeps its permission bits; a 255-byte name works.
chmod 640 "$W/out.png"
render in.png out.png
[ "$(stat -c %a "$W/out.png")" = 640 ] || fail "replaced output lost its mode: $(stat -c %a "$W/out.png")"
long=$(printf 'n%.0s' $(seq 251)).png
render in.png "$long"
[ -s "$W/$long" ] || fail "255-byte output name"

# A file-size limit: the write fails, says so, and leaves nothing behind.
check_fsz() {
  local err status
  err=$(cd "$W" && ulimit -f 20 && "$V" in.png big.png 2>&1)
  status=$?
  [ "$status" = 1 ] && [[ "$err" == "velmora: big.png: cannot write: File too large" ]] ||
    fail "file-size limit: exit $status, '$err'"
  [ -e "$W/big.png" ] && fail "file-size limit left big.png"
  ls -A "$W" | grep -q '^\.vm-' && fail "file-size limit left a temporary file"
}
check_fsz

# Under nohup a hangup is ignored: the run started before it finishes.
# velmora itself here (the wrapper would change the signals it inherits);
# the writer opens the pipe once velmora is reading, its signals set. Both
# sides are bounded by the watchdog's limit, and skipped once it has
# stopped a run.
mkfifo "$W/frames"
if [ ! -e "$W/bin/stopped" ]; then
  (cd "$W" && exec nohup "$VELMORA" --raw 4x4 frames hup.raw >/dev/null 2>"$W/hup.err") &
  pid=$!
  # shellcheck disable=SC2016  # the writer's own arguments
  if timeout -k 5 $limit bash -c 'exec 3>"$1" && kill -HUP "$2" && head -c 64 /dev/zero >&3' _ \
    "$W/frames" "$pid"; then
    for _ in $(seq $((limit * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  kill -9 "$pid" 2>/dev/null && fail "SIGHUP under nohup: velmora never read its pipe or never ended"
  wait "$pid"
  status=$?
  [ "$status" = 0 ] && [ "$(stat -c %s "$W/hup.raw" 2>/dev/null)" = 64 ] ||
    fail "SIGHUP under nohup: exit $status, $(cat "$W/hup.err")"
fi

# Raw frames: a short last frame is an error, not dropped in silence.
check 2 "standard input: the stream ends inside frame 2 (10 of 64 bytes)" --raw 4x4 - - < <(head -c 74 /dev/zero)

# Batch: every output planned first. A folder that is both input and output
# (cat.jpg and cat.png both to cat.png) is refused before anything is written.
mkdir "$W/pics"
cp "$W/in.png" "$W/pics/cat.png"
cp "$W/out.JPEG" "$W/pics/cat.jpg"
cp "$W/in.png" "$W/pics/dog.png"
err=$(cd "$W" && "$V" pics/cat.jpg pics/cat.png pics/dog.png -o pics 2>&1)
status=$?
[ "$status" = 2 ] || fail "overlapping batch: exit $status"
expected="velmora: pics/cat.png: is the input pics/cat.png of another job (--force overwrites it)
velmora: pics/cat.png: is also the output of pics/cat.jpg (--force overwrites it)
velmora: pics/dog.png: is the input file (--force overwrites it)"
[ "$err" = "$expected" ] || fail "overlapping batch said: '$err'"
cmp -s "$W/pics/cat.png" "$W/in.png" || fail "overlapping batch overwrote cat.png"
mkdir "$W/batch"
err=$(cd "$W" && "$V" pics/cat.jpg pics/cat.png -o batch 2>&1)
[ "$err" = "velmora: batch/cat.png: is also the output of pics/cat.jpg (--force overwrites it)" ] ||
  fail "two jobs, one output: '$err'"
[ -z "$(ls "$W/batch")" ] || fail "a refused batch wrote: $(ls "$W/batch")"
# One bad file does not stop the others; the summary counts rendered files.
mkdir "$W/frames2"
cp "$W/in.png" "$W/frames2/f1.png"
cp "$W/fx/junk.png" "$W/frames2/f2.png"
cp "$W/in.png" "$W/frames2/f3.png"
err=$(cd "$W" && "$V" frames2/f1.png frames2/f2.png frames2/f3.png -o batch 2>&1)
status=$?
[ "$status" = 2 ] || fail "batch with a bad file: exit $status"
[[ "$err" == "velmora: frames2/f2.png: not a "*" image" ]] || fail "batch said: '$err'"
err=$(cd "$W" && "$V" frames2/f1.png frames2/f3.png -o batch --verbose 2>&1)
[[ "$err" == "velmora: 2 of 2 files rendered into batch, "*" s, "*" ms per megapixel" ]] ||
  fail "batch summary: '$err'"
cmp -s "$W/batch/f1.png" "$W/out.png" && cmp -s "$W/batch/f3.png" "$W/out.png" ||
  fail "batch outputs differ from the single render"

# Hostile invocations, one row each: STATUS | MESSAGE (a pattern, the one
# line said) | NEW (a file the run must not create, or -) | COMMAND (run by
# bash in a scratch folder, velmora as $V). After every row no input has
# changed, no temporary file is left and NEW does not exist.
H="$W/hostile"
mkdir "$H" "$H/dir" "$H/out" "$H/ring1" "$H/ring2"
cp "$W/in.png" "$H/x.png"
cp "$W/fx/photo.jpg" "$W/fx/photo-6.jpg" "$W/fx/upright.png" "$H/"
head -c 6400 /dev/urandom >"$H/f.raw"              # one 40x40 frame
cp "$H/f.raw" "$H/loop.raw"
: >"$H/empty.raw"
truncate -s 100M "$H/zeros.bin"                    # sparse: costs nothing
{ printf '\211PNG\r\n\032\n'; head -c 100 /dev/zero; } >"$H/huge.png"
truncate -s 100M "$H/huge.png"
ln -s ../out/b.png "$H/ring1/a.png"                # two jobs, each replacing
ln -s ../out/a.png "$H/ring2/b.png"                # the other's input
cp "$W/in.png" "$H/out/a.png"
cp "$W/in.png" "$H/out/b.png"
sums() {  # every input's checksum; the two big sparse ones by size and time
  (cd "$H" && find . -type f ! -name '.vm-*' ! -path './dir/*' -size -1M -print0 | sort -z | xargs -0 md5sum &&
    stat -c '%n %s %Y' zeros.bin huge.png)
}
before=$(sums)
hostile() {  # hostile STATUS MESSAGE NEW COMMAND
  local want=$1 msg=$2 new=$3 cmd=$4 err status
  err=$(cd "$H" && V="$V" bash -c "$cmd" 2>&1 >/dev/null)
  status=$?
  [ "$status" = "$want" ] || fail "$cmd: exit $status, expected $want ($err)"
  # shellcheck disable=SC2053
  [[ "$err" == "velmora: "$msg ]] || fail "$cmd: said '$err', expected 'velmora: $msg'"
  [ "$new" = - ] || [ ! -e "$H/$new" ] || fail "$cmd: left $new"
  [ -z "$(find "$H" -name '.vm-*')" ] || fail "$cmd: left a temporary file"
  [ "$(sums)" = "$before" ] || fail "$cmd: changed an input"
}
table() {  # rows on standard input
  while IFS='|' read -r want msg new cmd; do
    [ -n "$want" ] && hostile "$want" "$msg" "$new" "$cmd"
  done
}
table <<'ROWS'
2|x.png: is the input file (--force overwrites it)|-|"$V" - x.png < x.png
2|standard output: is the input x.png, which writing would destroy (--force does not apply)|-|"$V" x.png - --force >> x.png
2|standard output: is the input standard input, which writing would destroy (--force does not apply)|-|"$V" - - < x.png 1<> x.png
2|f.raw: is the input file (--force overwrites it)|-|"$V" --raw 40x40 f.raw f.raw
2|standard output: is the input loop.raw, which writing would destroy (--force does not apply)|-|ulimit -f 100; "$V" --raw 40x40 loop.raw - --force >> loop.raw
2|-: standard input can be read only once|dir/upright.png|cat x.png | "$V" /dev/stdin /dev/fd/0 -o dir
2|out/a.png: jobs replace each other's inputs in a circle: no order reads every input before it is replaced|-|"$V" ring1/a.png ring2/b.png -o out --force 2>&1 | sed -n 1p >&2; exit ${PIPESTATUS[0]}
2|--raw 20000x20000: frames of 400.0 megapixels, over the limit of 1 (--max-megapixels)|new.raw|"$V" --raw 20000x20000 --max-megapixels 1 f.raw new.raw
2|--raw 65535x65535: frames of 4294.8 megapixels, over the limit of 250 (--max-megapixels)|new.raw|"$V" --raw 65535x65535 f.raw new.raw
2|empty.raw: no frames: the input is empty|new.raw|"$V" --raw 40x40 empty.raw new.raw
2|standard input: not a * image|new.png|yes | "$V" - new.png
2|standard input: not a * image|new.png|"$V" - new.png < zeros.bin
2|huge.png: larger than any picture within --max-megapixels|new.png|"$V" huge.png new.png --max-megapixels 1
2|standard input: larger than any picture within --max-megapixels|new.png|cat huge.png | "$V" - new.png --max-megapixels 1
2|-o x.png: is a file, not a folder|-|"$V" upright.png -o x.png
2|x.png/new.png: 'x.png' is not a folder|-|"$V" upright.png x.png/new.png
ROWS
# A non-image on standard input is refused after its first 4 KiB: where a
# file is standard input, the shared offset shows how far velmora read.
read_to=$(cd "$H" && exec 3<zeros.bin && { "$V" - new.png <&3 2>/dev/null; awk '/^pos:/ {print $2}' /proc/self/fdinfo/3; })
[ "${read_to:-0}" -gt 0 ] && [ "$read_to" -le 4096 ] || fail "a non-image was read to byte '$read_to'"

# Memory running out anywhere in a job ends that job with status 1 and a
# message, never an abort; a batch goes on. photo.jpg's 96 MB of pixels fit
# under 160 MB of address space once, not twice, as turning it upright needs;
# with 4 threads the PNG encoder's own threads run out too.
if [ "${VELMORA_SANITIZED:-0}" != 1 ]; then
  table <<'ROWS'
1|photo.jpg: out of memory*|new.png|ulimit -v 100000; "$V" photo.jpg new.png --threads 1
1|photo-6.jpg: out of memory*|new.png|ulimit -v 160000; "$V" photo-6.jpg new.png --threads 1
1|new.png: *out of memory*|new.png|ulimit -v 200000; "$V" photo.jpg new.png --threads 1
1|new.png: *out of memory*|new.png|ulimit -v 195000; "$V" photo.jpg new.png --threads 4
1|f.raw: out of memory for a frame of 6000x4000|new.raw|ulimit -v 60000; "$V" --raw 6000x4000 f.raw new.raw --threads 1
ROWS
  err=$(cd "$H" && ulimit -v 160000 && "$V" photo-6.jpg upright.png -o dir --threads 1 2>&1)
  status=$?
  [ "$status" = 1 ] && [[ "$err" == "velmora: photo-6.jpg: out of memory"* ]] &&
    [ -s "$H/dir/upright.png" ] || fail "batch after memory ran out: exit $status, '$err'"
fi

# Accepted as they should be: hexadecimal values, and --force in a batch
# reads every input before another job replaces it (cat.png first, then
# cat.jpg's render takes its name), never painting a painted picture.
same() {  # same 'ARGS A' 'ARGS B': both render in.png to the same bytes
  # shellcheck disable=SC2086
  (cd "$W" && "$V" in.png a.png $1 && "$V" in.png b.png $2) 2>/dev/null || fail "velmora $1 / $2 failed"
  cmp -s "$W/a.png" "$W/b.png" || fail "'$1' and '$2' differ"
  cmp -s "$W/a.png" "$W/out.png" && fail "'$1' renders as the defaults do"
}
same "--background 0xff8000" "--background #ff8000"
same "--seed -0x10" "--seed -16"
same "--dot-size 0x0A" "--dot-size 10"
mkdir "$W/forced"
cp "$W/in.png" "$W/forced/cat.png"
cp "$W/pics/cat.jpg" "$W/forced/cat.jpg"
(cd "$W" && "$V" forced/cat.jpg forced/cat.png -o forced --force 2>/dev/null) || fail "forced batch failed"
render pics/cat.jpg cat-alone.png
cmp -s "$W/forced/cat.png" "$W/cat-alone.png" || fail "--force painted cat.png after replacing it"

# Replacing another user's file as root keeps its owner and group; the
# set-user-ID bit never goes to the new file.
cp "$W/in.png" "$W/suid.png"
[ "$(id -u)" = 0 ] && chown 65534:65534 "$W/suid.png"
chmod 4755 "$W/suid.png"
owner=$(stat -c %u:%g "$W/suid.png")
render in.png suid.png
[ "$(stat -c %a "$W/suid.png")" = 755 ] || fail "replaced set-user-ID file: mode $(stat -c %a "$W/suid.png")"
[ "$(stat -c %u:%g "$W/suid.png")" = "$owner" ] || fail "replaced file changed owner to $(stat -c %u:%g "$W/suid.png")"

[ -e "$W/bin/stopped" ] && fail "the watchdog stopped: $(head -n 1 "$W/bin/stopped")"
[ "$fails" = 0 ] && echo "all cli checks passed"
exit $((fails > 0))
