# Sourced by the stages that run test programs themselves rather than through
# CTest: the tests labelled `long` in a build, as a GoogleTest filter that
# leaves them out.
long_tests_excluded() {  # build-dir
  local patterns
  patterns="$(ctest --test-dir "$1" -N -V -L long |
    sed -n 's/^[0-9]*: Test command: .*"--gtest_filter=\([^"]*\)".*/\1/p' | paste -sd:)"
  if [ -z "$patterns" ]; then
    echo "no test labelled long in $1" >&2
    return 1
  fi
  echo "-$patterns"
}
