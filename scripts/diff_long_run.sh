#!/usr/bin/env bash
# A long run of the generated-program target (fuzz/glsl_differential): random
# GLSL programs through the whole export path on chips 32, 36, 40, 41 and 48 (and the
# differential check where it is built in), for a given time.
#
#   scripts/diff_long_run.sh [-m MINUTES] [-s SEED] [-j JOBS] [-o DIR]
#
# Defaults: 30 minutes, seed 1, 1 job, results in diff-run-<seed>/. Each job
# runs libFuzzer with its own seed (SEED, SEED+1, ...); a job that finds a
# crash, a sanitizer report, a hang or a difference keeps the input and the
# program it makes in DIR/failures/ and starts again with the next seed
# until the time is up. At the end the script prints the outcome counts of
# all jobs and the failures kept. Builds build-fuzz/ (clang) when the target
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=30
seed=1
jobs=1
out=""
while getopts "m:s:j:o:h" opt; do
  case $opt in
    m) minutes=$OPTARG ;;
    s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
out=${out:-diff-run-$seed}
target=build-fuzz/bin/glsl_differential_fuzz

if [ ! -x "$target" ]; then
  echo "building $target"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target glsl_differential_fuzz
fi

mkdir -p "$out/failures" "$out/logs"
deadline=$((SECONDS + minutes * 60))

# One job: fuzzer runs back to back until the deadline, each with a new seed.
run_job() {
  local job=$1 s=$(($2)) round=0
  local corpus="$out/corpus-$job"
  mkdir -p "$corpus"
  cp fuzz/glsl_differential/corpus/* "$corpus/" 2>/dev/null || true
  while [ $SECONDS -lt $deadline ]; do
    local left=$((deadline - SECONDS)) log="$out/logs/job$job-round$round.log"
    local artifacts="$out/logs/job$job-round$round-"
    "$target" -max_total_time="$left" -seed="$s" -timeout=60 -rss_limit_mb=4096 -max_len=512 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" >"$log" 2>&1 || true
    for a in "$artifacts"*; do
      [ -e "$a" ] || continue
      local name
      name=$(basename "$a")
      mv "$a" "$out/failures/$name"
      # The program the input makes, for reading and reducing.
      GLSLGEN_DUMP=1 "$target" -runs=1 "$out/failures/$name" 2>&1 |
        sed -n '/^---- program$/,/^---- end/p' | sed '1d;$d' >"$out/failures/$name.glsl" || true
      cp "$log" "$out/failures/$name.log"
    done
    round=$((round + 1))
    s=$((s + 1000))
  done
}

echo "running $jobs job(s) for $minutes minute(s), seed $seed; results in $out/"
for j in $(seq 0 $((jobs - 1))); do
  run_job "$j" "$((seed + j))" &
done
wait

echo
echo "outcomes (all jobs):"
cat "$out"/logs/*.log | awk '
  /^glsl_differential: outcomes/ { inside = 1; next }
  inside && /^  [a-z]/ && NF >= 2 && $NF ~ /^[0-9]+$/ { n = $NF; $NF = ""; sub(/^ +/, ""); sub(/ +$/, ""); sums[$0] += n; next }
  inside && /^ +[0-9]+ x / { n = $1; $1 = ""; $2 = ""; sub(/^ +/, ""); why[$0] += n; next }
  { inside = 0 }
  END {
    for (k in sums) printf "  %-28s %d\n", k, sums[k]
    if (length(why)) print "why compiles did not succeed:"
    for (k in why) printf "  %6d x %s\n", why[k], k
  }'
failures=$(find "$out/failures" -maxdepth 1 -type f ! -name '*.glsl' ! -name '*.log' | wc -l)
echo "failures kept: $failures (in $out/failures/)"
find "$out/failures" -maxdepth 1 -type f ! -name '*.glsl' ! -name '*.log' -printf '  %f\n'
