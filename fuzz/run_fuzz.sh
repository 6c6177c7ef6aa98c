#!/bin/sh
# Builds the fuzz targets with clang, AddressSanitizer, UBSan and libFuzzer in a build
# folder of their own (once, under a lock, so that several runs can start together) and
# runs one target for a fixed number of inputs from its seeds: the loader's are made from
# the packed examples, the others are the files of fuzz/seeds/TARGET.
# usage: run_fuzz.sh SOURCE_DIR FUZZ_BUILD_DIR SETWRIGHT_PACK TARGET [RUNS]
# Exit 77 (skipped) when clang cannot build libFuzzer programs.
set -eu
SRC=$1
OUT=$2
PACK=$3
TARGET=$4
RUNS=${5:-3000}
mkdir -p "$OUT"
command -v clang++ >/dev/null 2>&1 || { echo "clang++ is not installed"; exit 77; }
(
    flock 9
    if [ ! -x "$OUT/probe" ]; then
        printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
            > "$OUT/probe.cpp"
        clang++ -fsanitize=fuzzer,address "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1 || {
            echo "clang++ cannot build libFuzzer programs"; exit 77; }
    fi
    if [ ! -f "$OUT/build.ninja" ]; then
        cmake -S "$SRC" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DSETWRIGHT_FUZZ=ON -DSETWRIGHT_SANITIZE=ON >"$OUT/configure.log" 2>&1 || {
            cat "$OUT/configure.log"; exit 1; }
    fi
    cmake --build "$OUT" --target loader_fuzz loader_fuzz_seed engine_fuzz cmdline_fuzz dialog_fuzz rtf_fuzz lnk_fuzz \
        path_fuzz regfile_fuzz version_fuzz manifest_fuzz -- -j8 >"$OUT/build-$TARGET.log" 2>&1 || {
        tail -50 "$OUT/build-$TARGET.log"; exit 1; }
) 9>"$OUT/.build-lock"

SEEDS="$OUT/seeds-$TARGET"
CORPUS="$OUT/corpus-$TARGET"
rm -rf "$SEEDS" "$CORPUS"
mkdir -p "$SEEDS" "$CORPUS"
if [ "$TARGET" = loader_fuzz ] || [ "$TARGET" = engine_fuzz ]; then
    mkdir -p "$OUT/packages"
    for manifest in "$SRC"/examples/*.json; do
        name=$(basename "$manifest" .json)
        "$PACK" "$manifest" -o "$OUT/packages/$name.swi"
    done
    "$OUT/bin/loader_fuzz_seed" "$SEEDS" "$OUT/packages"/*.swi
    MAXLEN=16384
else
    cp "$SRC/fuzz/seeds/$TARGET"/* "$SEEDS"/
    MAXLEN=4096
fi
# New inputs go into the first folder; the seeds stay as they are.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$OUT/bin/$TARGET" -runs="$RUNS" -max_len="$MAXLEN" -timeout=30 -rss_limit_mb=4096 \
    -seed=1 -error_exitcode=1 -timeout_exitcode=1 -artifact_prefix="$OUT/$TARGET-" -print_final_stats=1 \
    "$CORPUS" "$SEEDS"
