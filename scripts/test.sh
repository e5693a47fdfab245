#!/usr/bin/env bash
# Installs what is missing of every list in scripts/packages/ (the build, the
# window, the tests, the proofs, the Windows build and Wine), builds, and runs
# every test: each stage in scripts/ci/ in the order of its name. Stops at the
# first stage that fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
for stage in "$root"/scripts/ci/*.sh; do
  echo "=== $(basename "$stage")"
  bash "$stage"
done
echo "=== all stages passed"
