#!/usr/bin/env bash
# The velmora renderer's whole run, stage by stage, beside `vips copy` of the
# same file, in one run: a 4K and a 12-megapixel photo, PNG -> PNG and
# JPEG -> JPEG. Each pair runs alternately RUNS times; the table gives the
# medians. vips (libvips-tools) is a benchmark-only dependency.
#   bench/cli_io_bench.sh [BUILD_DIR] [RUNS] [THREADS]   (default: build, 7, all)
# PHOTO=FILE scales another picture for the 12-megapixel rows.
# THREADS limits both tools alike (--threads, VIPS_CONCURRENCY), for a
# machine shared with other work. Prints Markdown tables on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-7}
THREADS=${3:-0}
if [ "$THREADS" != 0 ]; then export VIPS_CONCURRENCY=$THREADS; fi
V=$(realpath "$BUILD/velmora")
command -v vips >/dev/null || { echo "needs vips (apt-get install libvips-tools)" >&2; exit 2; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT

# Photos: a sample scaled up to size, with mild noise as a camera leaves it
# (a smooth upscale would compress far better than any real photo).
make_photo() {  # make_photo SAMPLE WIDTH HEIGHT NAME
  vips thumbnail "$1" "$W/big.v" "$2" --height "$3" --size force
  vips gaussnoise "$W/noise.v" "$2" "$3" --mean 0 --sigma 3
  vips add "$W/big.v" "$W/noise.v" "$W/sum.v"
  vips cast "$W/sum.v" "$W/$4.png" uchar
  vips copy "$W/$4.png" "$W/$4.jpg[Q=92]"
  rm -f "$W"/*.v
}
make_photo docs/samples/chelsea.png 3840 2160 4k
make_photo "${PHOTO:-docs/samples/chelsea.png}" 4000 3000 12mp

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "| picture | format | velmora read | render | write | velmora total | vips copy | velmora / vips | output bytes (velmora / vips) |"
echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
for pic in 4k 12mp; do
  for ext in png jpg; do
    in="$W/$pic.$ext"
    # Same JPEG quality for both; PNG at each tool's default compression.
    vout="$W/vips-out.$ext"
    [ "$ext" = jpg ] && vout="$vout[Q=90]"
    : >"$W/r" ; : >"$W/d" ; : >"$W/w" ; : >"$W/t" ; : >"$W/c"
    for _ in $(seq "$RUNS"); do
      t0=$(now)
      line=$("$V" "$in" "$W/velmora-out.$ext" --quality 90 --threads "$THREADS" --verbose 2>&1)
      t1=$(now)
      vips copy "$in" "$vout"
      t2=$(now)
      # velmora: wrote FILE (WxH; thread limit N; read R ms, render D ms, write W ms)
      echo "$line" | sed -E 's/.*read ([0-9.]+) ms.*/\1/' >>"$W/r"
      echo "$line" | sed -E 's/.*render ([0-9.]+) ms.*/\1/' >>"$W/d"
      echo "$line" | sed -E 's/.*write ([0-9.]+) ms.*/\1/' >>"$W/w"
      echo $(((t1 - t0) / 1000000)) >>"$W/t"
      echo $(((t2 - t1) / 1000000)) >>"$W/c"
    done
    r=$(median <"$W/r"); d=$(median <"$W/d"); w=$(median <"$W/w")
    t=$(median <"$W/t"); c=$(median <"$W/c")
    ratio=$(awk -v a="$t" -v b="$c" 'BEGIN {printf "%.2f", a / b}')
    sizes="$(stat -c %s "$W/velmora-out.$ext") / $(stat -c %s "$W/vips-out.$ext")"
    echo "| $pic | $ext → $ext | $r ms | $d ms | $w ms | $t ms | $c ms | $ratio | $sizes |"
  done
done

# Moving pictures: frames per second of `velmora --raw` at 1080p and 4K
# (ffmpeg makes the frames; the figure is velmora's own, reading and
# writing included, the frames kept in memory by a file on tmpfs or disk).
if command -v ffmpeg >/dev/null; then
  echo
  echo "| frames | velmora --raw |"
  echo "| --- | ---: |"
  for size in 1920x1080 3840x2160; do
    ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 60 \
      -f rawvideo -pix_fmt bgra "$W/frames.raw"
    fps=$("$V" --raw "$size" "$W/frames.raw" - --threads "$THREADS" --verbose 2>&1 >/dev/null | sed -E 's/.*, ([0-9.]+) frames per second/\1/')
    echo "| $size | $fps fps |"
    rm -f "$W/frames.raw"
  done
fi
