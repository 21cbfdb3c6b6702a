#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its seeds:
#   run_fuzz_target.sh TARGET SEED_DIR WORK_DIR SECONDS
# New inputs go to WORK_DIR/corpus, a crashing input to WORK_DIR/crash-*.
# Exits non-zero when the target finds a crash, a leak or a broken invariant.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
