# Sourced by the benches: makes $corpus, COUNT photograph-like 24-megapixel
# JPEGs, unless it already holds that many. Needs vips; uses $work, $count.
# Corpus: four distinct pictures (smooth colour fields plus fine grain, like a
# photograph's mix of flat areas and texture), copied to COUNT names.
corpus="$work/corpus"
if [ "$(ls "$corpus"/*.jpg 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$corpus" && mkdir -p "$corpus"
  tmp="$work/tmp" && rm -rf "$tmp" && mkdir -p "$tmp"
  for variant in 0 1 2 3; do
    bands=()
    for band in r g b; do
      vips gaussnoise "$tmp/low.v" 600 400 --sigma 50 --mean 128
      vips resize "$tmp/low.v" "$tmp/smooth.v" 10 --kernel cubic
      vips gaussnoise "$tmp/grain.v" 6000 4000 --sigma 6 --mean 0
      vips add "$tmp/smooth.v" "$tmp/grain.v" "$tmp/sum.v"
      vips cast "$tmp/sum.v" "$tmp/$band.v" uchar
      bands+=("$tmp/$band.v")
    done
    vips bandjoin "${bands[*]}" "$tmp/photo$variant.jpg[Q=92]"
  done
  for i in $(seq 1 "$count"); do
    cp "$tmp/photo$(( i % 4 )).jpg" "$corpus/$(printf 'IMG_%04d.jpg' "$i")"
  done
  rm -rf "$tmp"
fi
