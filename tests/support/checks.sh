# The shell tests' record, sourced by each: a line per check, the count at the end, and the exit
# status ctest reads.
passed=0 failed=0
check() { # what was checked, the status of the check
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok - $1"; else failed=$((failed + 1)); echo "FAILED - $1"; fi
}
# The last command of a test.
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
