# Sourced by the stages that run tests: a test that skipped fails the stage
# unless scripts/ci/lib/allowed-skips.txt names it, with its reason. A skip is
# otherwise a check that silently never ran.
fail_on_unlisted_skips() {  # log: CTest's output, or a GoogleTest program's
  local list skipped unlisted
  list="$(dirname "${BASH_SOURCE[0]}")/allowed-skips.txt"
  # Programs run under Wine end their lines in CR LF.
  skipped="$(tr -d '\r' <"$1" | sed -n \
    -e 's/^\[  SKIPPED \] \([^ ]*\.[^ ]*\).*/\1/p' \
    -e 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' | sort -u)"
  unlisted="$(comm -23 <(printf '%s\n' "$skipped" | sed '/^$/d') \
    <(grep -v '^#' "$list" | cut -f1 | sort -u))"
  if [ -n "$unlisted" ]; then
    echo "skipped, and not in scripts/ci/lib/allowed-skips.txt:" >&2
    printf '  %s\n' $unlisted >&2
    return 1
  fi
  if [ -n "$skipped" ]; then
    echo "skipped as allowed: $(echo $skipped)"
  fi
}
