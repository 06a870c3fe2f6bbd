#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time from its seed corpus. Non-zero exit when a target crashes,
# leaks, trips a sanitizer or fails to build.
#
#   scripts/fuzz.sh [seconds-per-target]   default 20
#   scripts/fuzz.sh --long                 one hour per target (also FUZZ_LONG=1)
#   FUZZ_BUILD_DIR=...                     default ../build-fuzz next to the repo
#   FUZZ_TARGETS="fuzz_params ..."         run only these
#   FUZZ_JOBS=N                            targets fuzzed side by side, default nproc
#   FUZZ_BUILD_JOBS=N                      parallel build jobs, default nproc
#
# Seeds are read from tests/fuzz/corpus/<target>/ and never written; what a
# run learns goes to $FUZZ_BUILD_DIR/corpus/<target>/, crashes to
# $FUZZ_BUILD_DIR/artifacts/<target>/.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$(dirname "$repo")/build-fuzz}
long=${FUZZ_LONG:-0}
if [ "${1:-}" = --long ]; then
    long=1
    shift
fi
seconds=${1:-20}
if [ "$long" = 1 ]; then
    seconds=3600
fi
case $seconds in
    ''|*[!0-9]*) echo "usage: $0 [--long | seconds-per-target]" >&2; exit 2 ;;
esac
targets=${FUZZ_TARGETS:-"fuzz_frame_reader fuzz_params fuzz_fn_answer fuzz_fn_core fuzz_printer_packet fuzz_ofd_answer fuzz_ofd_link fuzz_archive_doc fuzz_stlv fuzz_gfx_image
    fuzz_test_request fuzz_test_frame fuzz_marking_code fuzz_utm_answer fuzz_fiscal_doc fuzz_cloud_answer fuzz_cloud_goods fuzz_goods_update fuzz_config_image fuzz_legacy_files fuzz_core_reply
    fuzz_cardlink_packet fuzz_cardlink_exchange fuzz_cardlink_keys fuzz_bankterm_frames fuzz_bankterm_tlv
    fuzz_bankterm_dialogue"}
# The card plug-in's answer.
[ -n "${FUZZ_TARGETS:-}" ] || targets="$targets fuzz_cardplug_answer"

# clang and its libFuzzer runtime, only when missing.
need=""
command -v clang++ >/dev/null 2>&1 || need="$need clang"
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need="$need libclang-rt-14-dev"
if [ -n "$need" ]; then
    echo "fuzz: installing$need"
    apt-get install -y --no-install-recommends $need
fi

start=$(date +%s)
CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DREGISTER_FUZZ=ON >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzzers
echo "fuzz: build took $(( $(date +%s) - start )) s"

# Each target fuzzes on one core for its whole time, so as many run side by
# side as there are cores; each makes its private roots under its own folder
# here, never under /tmp of the host.
fuzz_one() {
    local t=$1 t0
    t0=$(date +%s)
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/fuzz-tmp/$t"
    if TMPDIR="$build/fuzz-tmp/$t" "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
        "$build/corpus/$t" "$repo/tests/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
        echo "fuzz: $t clean ($(grep -m1 '^Done' "$build/$t.log" || true); $(( $(date +%s) - t0 )) s)" >"$build/$t.result"
    else
        { echo "fuzz: $t FAILED; see $build/$t.log and $build/artifacts/$t/"
          grep -m5 -E 'ERROR|runtime error|SUMMARY' "$build/$t.log" || true; } >"$build/$t.result"
        echo "$t" >"$build/$t.failed"
    fi
    rm -rf "$build/fuzz-tmp/$t"
}

fuzz_jobs=${FUZZ_JOBS:-$(nproc)}
for t in $targets; do
    rm -f "$build/$t.result" "$build/$t.failed"
done
running=0
for t in $targets; do
    if [ "$running" -ge "$fuzz_jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$t" &
    running=$((running + 1))
done
wait
failed=""
for t in $targets; do
    cat "$build/$t.result"
    if [ -e "$build/$t.failed" ]; then
        failed="$failed $t"
    fi
done
echo "fuzz: all done in $(( $(date +%s) - start )) s"
if [ -n "$failed" ]; then
    echo "fuzz: failures:$failed"
    exit 1
fi
