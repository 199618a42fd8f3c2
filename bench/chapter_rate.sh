#!/bin/sh
# Chapter requests per second under 50 concurrent keep-alive clients (wrk on loopback), through
# `lectorna --serve`. With several executables (say a baseline build first), they take turns in
# the same run, three rounds of 10 s each; the median of each is reported.
#   bench/chapter_rate.sh build/app/lectorna [other/lectorna ...]
set -eu
[ $# -ge 1 ] || { echo "usage: bench/chapter_rate.sh lectorna [lectorna ...]" >&2; exit 2; }
rounds=${CHAPTER_RATE_ROUNDS:-3}
seconds=${CHAPTER_RATE_SECONDS:-10}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One round against one executable: prints its requests per second.
round() {
  data="$scratch/data"
  rm -rf "$data"; mkdir -p "$data"
  XDG_DATA_HOME="$data" "$1" --serve >"$scratch/base" 2>/dev/null &
  pid=$!
  for _ in $(seq 50); do [ -s "$scratch/base" ] && break; sleep 0.1; done
  url="$(head -n 1 "$scratch/base")api/chapter?book=JHN&chapter=3&translation=kjv"
  curl -s -o /dev/null "$url" 2>/dev/null || wget -q -O /dev/null "$url" 2>/dev/null || true  # the translation loads once
  wrk -t 4 -c 50 -d "${seconds}s" "$url" | sed -n 's/^Requests\/sec: *//p'
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

for i in $(seq "$rounds"); do
  n=0
  for exe in "$@"; do
    n=$((n + 1))
    round "$exe" >>"$scratch/rate-$n"
  done
done
n=0
for exe in "$@"; do
  n=$((n + 1))
  median=$(sort -n "$scratch/rate-$n" | sed -n "$(( (rounds + 1) / 2 ))p")
  echo "chapter requests/s, 50 keep-alive clients: $median (median of $(tr '\n' ' ' <"$scratch/rate-$n"| sed 's/ $//')) $exe"
done
