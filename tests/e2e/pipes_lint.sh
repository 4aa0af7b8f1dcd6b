#!/usr/bin/env bash
# Under pipefail, a pipe into a reader that leaves early (grep -q, head)
# fails whenever the writer is still writing: it dies of SIGPIPE, now and
# then. The test scripts capture output first; this holds them to it.
set -uo pipefail
cd "$(dirname "$0")/../.."
found=$(grep -nE '\|[[:space:]]*(grep[[:space:]]+(-[a-zA-Z]*q|--quiet|-m)|head)\b' \
  tests/e2e/*.sh tests/fixtures/sign/*.sh scripts/*.sh contrib/* 2>/dev/null |
  grep -v -e '^[^:]*:[0-9]*:[[:space:]]*#' -e '^tests/e2e/pipes_lint.sh:')
[ -z "$found" ] || { printf 'FAIL: a pipe into a reader that leaves early:\n%s\n' "$found" >&2; exit 1; }
echo "pipes: none ends in a reader that leaves early"
