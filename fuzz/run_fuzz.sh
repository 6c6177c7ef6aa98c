#!/bin/sh
# Builds the loader fuzz target with clang, AddressSanitizer and libFuzzer in a build folder
# of its own, makes seeds from the packed examples and runs a fixed number of inputs.
# usage: run_fuzz.sh SOURCE_DIR FUZZ_BUILD_DIR SETWRIGHT_PACK [RUNS]
# Exit 77 (skipped) when clang cannot build libFuzzer programs.
set -eu
SRC=$1
OUT=$2
PACK=$3
RUNS=${4:-3000}
mkdir -p "$OUT"
command -v clang++ >/dev/null 2>&1 || { echo "clang++ is not installed"; exit 77; }
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$OUT/probe.cpp"
clang++ -fsanitize=fuzzer,address "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1 || {
    echo "clang++ cannot build libFuzzer programs"; exit 77; }
if [ ! -f "$OUT/build.ninja" ]; then
    cmake -S "$SRC" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DSETWRIGHT_FUZZ=ON -DSETWRIGHT_SANITIZE=ON >"$OUT/configure.log" 2>&1 || {
        cat "$OUT/configure.log"; exit 1; }
fi
cmake --build "$OUT" --target loader_fuzz loader_fuzz_seed -- -j"$(nproc)" >"$OUT/build.log" 2>&1 || {
    tail -50 "$OUT/build.log"; exit 1; }

rm -rf "$OUT/packages" "$OUT/seeds" "$OUT/corpus"
mkdir -p "$OUT/packages" "$OUT/seeds" "$OUT/corpus"
for manifest in "$SRC"/examples/*.json; do
    name=$(basename "$manifest" .json)
    "$PACK" "$manifest" -o "$OUT/packages/$name.swi"
done
"$OUT/bin/loader_fuzz_seed" "$OUT/seeds" "$OUT/packages"/*.swi
# New inputs go into the first folder; the seeds stay as they are.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$OUT/bin/loader_fuzz" -runs="$RUNS" -max_len=16384 -timeout=30 -rss_limit_mb=4096 \
    -seed=1 -print_final_stats=1 "$OUT/corpus" "$OUT/seeds"
