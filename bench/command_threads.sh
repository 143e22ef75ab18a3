#!/bin/sh
# The whole command with threads: one 4K drop shadow at --threads 1 and 15,
# and a batch of 4K images at 1 worker and 15, each run alternately, with
# the wall time, minor page faults, system time and peak memory of each run
# as /usr/bin/time reports them.
#
#   bench/command_threads.sh TAMSEL [FOLDER] [ROUNDS]
#
# TAMSEL is the command to measure (such as build/dev/bin/tamsel); FOLDER
# (default build/bench-command) receives 30 inputs made by
# make_4k_inputs.py on the first run, and the outputs. The batch at one
# worker runs once on one thread and once on all.
set -eu
tamsel=$1
folder=${2:-build/bench-command}
rounds=${3:-5}
inputs=$folder/inputs
if [ ! -f "$inputs/input-29.png" ]; then
  /usr/bin/python3 "$(dirname "$0")/make_4k_inputs.py" "$inputs" 30
fi

# Runs the command; prints its label, wall time (ms), minor faults, system time (s) and peak RSS (MiB).
measure() {
  label=$1
  shift
  rm -rf "$folder/out"
  /usr/bin/time -f "%e %R %S %M" -o "$folder/time.txt" "$@" > /dev/null
  read -r wall faults system rss < "$folder/time.txt"
  awk -v label="$label" -v wall="$wall" -v faults="$faults" -v sys="$system" -v rss="$rss" \
    'BEGIN { printf "%-24s %8.0f ms %9d faults %6.2f s system %6.0f MiB\n", label, wall * 1000, faults, sys, rss / 1024 }'
}

lscpu | grep "Model name"
uptime
round=1
while [ "$round" -le "$rounds" ]; do
  for threads in 1 15; do
    measure "shadow --threads $threads" "$tamsel" apply shadow "$inputs/input-00.png" "$folder/one.png" --threads "$threads"
  done
  round=$((round + 1))
done
measure "batch -j 15" "$tamsel" apply shadow --out-dir "$folder/out" "$inputs"/*.png -j 15
measure "batch -j 1 --threads 1" "$tamsel" apply shadow --out-dir "$folder/out" "$inputs"/*.png -j 1 --threads 1
measure "batch -j 15" "$tamsel" apply shadow --out-dir "$folder/out" "$inputs"/*.png -j 15
measure "batch -j 1" "$tamsel" apply shadow --out-dir "$folder/out" "$inputs"/*.png -j 1
