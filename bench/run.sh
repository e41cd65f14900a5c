#!/bin/bash
# Measures passcask against the exec floor and against other ways of doing
# the same lookup, at 1 and at 100,000 entries, and prints one table: the
# median time of each command, the ratio to its floor, and its peak memory.
#
#   bash bench/run.sh [PASSCASK_BINARY]    (default: build/credential-tool/passcask)
#
# Needs: hyperfine, sqlite3, git, time (Debian packages of those names).
# Not a test: the figures depend on the machine and on what else runs on it.
set -euo pipefail
cd "$(dirname "$0")/.."
passcask=$(realpath "${1:-build/credential-tool/passcask}")
runs=${BENCH_RUNS:-300}
for tool in hyperfine sqlite3 git /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install hyperfine sqlite3 git time" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/passcask-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
printf '%s' 'correct-horse-battery-staple-0042' >"$scratch/secret"

# One store, one git credential file, one entry "app" (the one looked up,
# last in the git file, which git reads line by line), and entries - 1 others.
make_stores() {  # entries
  local entries=$1 dir=$scratch/$1
  mkdir -p "$dir"
  XDG_DATA_HOME=$dir "$passcask" ADD app alice <"$scratch/secret"
  if [ "$entries" -gt 1 ]; then
    sqlite3 "$dir/passcask/credentials.db" "
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $entries - 1)
      INSERT INTO credentials SELECT 1, CAST('app-' || i AS BLOB), CAST('user-' || i AS BLOB),
        CAST(printf('secret-%032d', i) AS BLOB), 0 FROM n;"
  fi
  awk -v n="$entries" 'BEGIN { for (i = 1; i < n; i++) printf "https://user-%d:secret-%032d@app-%d\n", i, i, i;
                               print "https://alice:correct-horse-battery-staple-0042@app" }' >"$dir/git-credentials"
  printf 'protocol=https\nhost=app\n\n' >"$dir/git-query"
}

results=$scratch/results.txt
: >"$results"

measure() {  # entries
  local entries=$1 dir=$scratch/$1
  export XDG_DATA_HOME=$dir
  local db=$dir/passcask/credentials.db
  local names=(floor GETP sqlite3 git floor-ADD ADD)
  local commands=(
    "/bin/true"
    "$passcask GETP app"
    "sqlite3 -readonly $db \"SELECT secret FROM credentials WHERE type = 1 AND target = CAST('app' AS BLOB)\""
    "sh -c 'exec git credential-store --file $dir/git-credentials get <$dir/git-query'"
    "sh -c 'exec /bin/true <$scratch/secret'"
    "sh -c 'exec $passcask ADD app alice <$scratch/secret'"
  )
  local args=()
  for c in "${commands[@]}"; do args+=("$c"); done
  hyperfine -N --style none --warmup 20 --runs "$runs" --export-csv "$dir/times.csv" "${args[@]}" >/dev/null 2>&1
  local i=0
  # command,mean,stddev,median,user,system,min,max: the median, in seconds
  tail -n +2 "$dir/times.csv" | awk -F, '{ print $(NF-4) }' | while read -r median; do
    local name=${names[$i]}
    local peak=0
    for _ in 1 2 3 4 5; do
      local kib
      kib=$(eval "/usr/bin/time -f %M ${commands[$i]}" 2>&1 >/dev/null | tail -1)
      [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$entries $name $median $peak" >>"$results"
    i=$((i + 1))
  done
}

for entries in 1 100000; do
  make_stores "$entries"
  measure "$entries"
done

awk '
  { entries[NR] = $1; name[NR] = $2; median[NR] = $3 * 1000; peak[NR] = $4
    if ($2 == "floor") floor[$1] = $3 * 1000
    if ($2 == "floor-ADD") floor_add[$1] = $3 * 1000
    if ($2 == "GETP") getp[$1] = $3 * 1000 }
  END {
    printf "| entries | command | median ms | floor ms | ratio to floor | peak KiB |\n"
    printf "|---:|---|---:|---:|---:|---:|\n"
    for (i = 1; i <= NR; i++) {
      f = (name[i] == "ADD" || name[i] == "floor-ADD") ? floor_add[entries[i]] : floor[entries[i]]
      label = name[i]
      if (label == "floor") label = "/bin/true (floor)"
      if (label == "floor-ADD") label = "sh -c exec /bin/true <file (ADD floor)"
      if (label == "GETP") label = "passcask GETP"
      if (label == "ADD") label = "sh -c exec passcask ADD <file"
      if (label == "sqlite3") label = "sqlite3 primary-key lookup"
      if (label == "git") label = "git credential-store get"
      printf "| %d | %s | %.2f | %.2f | %.2f | %d |\n", entries[i], label, median[i], f, median[i] / f, peak[i]
    }
    # The two sizes are measured one after the other: the ratio of the
    # ratios takes out a change in the pace of the machine in between.
    printf "\nGETP at 100,000 entries / at 1 entry: %.2f (%.2f, each against its own floor)\n",
           getp[100000] / getp[1], (getp[100000] / floor[100000]) / (getp[1] / floor[1])
  }' "$results"
