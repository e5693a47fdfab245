#!/usr/bin/env bash
# Installs what is missing of every list in scripts/packages/ (the build, the
# window, the tests, the proofs, the Windows build and Wine), builds, and runs
# every test: each stage of scripts/ci/ (NN-name.sh) in the order of its
# name; scripts/ci/lib/ holds what the stages share. Stops at the first stage
# that fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
for stage in "$root"/scripts/ci/[0-9][0-9]-*.sh; do
  echo "=== $(basename "$stage")"
  bash "$stage"
done
echo "=== all stages passed"
