# Runs inside the ARM guest of scripts/test-arm-kernel.sh (busybox sh): the
# cases of every test program in /guest/cases/<program>, one process each,
# two at a time; one line per program, then a summary line, then the guest
# powers off. The output of a failed case follows its program's line.
tests=$BT_BUILD_DIR/tests
programs=0 failed_programs=0 passed=0 skipped=0 failed=0
echo "guest: kernel $(uname -r), machine $(uname -m), $(nproc) processors," \
     "up $(cut -d' ' -f1 /proc/uptime) s"
for cases in /guest/cases/*; do
  program=${cases##*/}
  out=/tmp/results/$program
  mkdir -p "$out"
  start=$(date +%s)
  # Two runners, each taking every other case.
  for half in 0 1; do
    (
      n=0
      while read -r filter; do
        if [ $((n % 2)) -eq "$half" ]; then
          timeout 600 "$tests/$program" "$filter" > "$out/$n.log" 2>&1
          echo $? > "$out/$n.status"
        fi
        n=$((n + 1))
      done < "$cases"
    ) &
  done
  wait
  took=$(($(date +%s) - start))
  p=0 s=0 f=0 reasons="" failures=""
  for status_file in "$out"/*.status; do
    log=${status_file%.status}.log
    if [ "$(cat "$status_file")" = 0 ] && grep -q '^\[  PASSED  \] 1 test\.$' "$log"; then
      p=$((p + 1))
    elif [ "$(cat "$status_file")" = 0 ] && grep -q '^\[  SKIPPED \] 1 test' "$log"; then
      s=$((s + 1))
      # The reason a skipped test gives is the line after "...: Skipped".
      reasons="$reasons$(sed -n '/: Skipped$/{n;p}' "$log")
"
    else
      f=$((f + 1))
      failures="$failures $log"
    fi
  done
  programs=$((programs + 1)) passed=$((passed + p)) skipped=$((skipped + s)) failed=$((failed + f))
  line="$program: $p passed"
  if [ "$s" -gt 0 ]; then
    line="$line, $s skipped ($(printf '%s' "$reasons" | sort -u | tr '\n' ';' | sed 's/;$//; s/;/; /g'))"
  fi
  if [ "$f" -gt 0 ]; then
    failed_programs=$((failed_programs + 1))
    echo "FAIL $line, $f failed, $took s"
    for log in $failures; do sed 's/^/    /' "$log"; done
  else
    echo "ok   $line, $took s"
  fi
done
echo "guest: $programs programs; $passed tests passed, $skipped skipped, $failed failed;" \
     "$failed_programs programs failed"
if [ "$failed_programs" -eq 0 ]; then
  echo "guest: all test programs passed"
fi
poweroff -f
