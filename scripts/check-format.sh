#!/usr/bin/env bash
# Fails when a C or C++ file of the repository is not formatted as .clang-format says.
# To format: git ls-files -z '*.c' '*.cpp' '*.hpp' | xargs -0 clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
echo "format: every C and C++ file is formatted"
