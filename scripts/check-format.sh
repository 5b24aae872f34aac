#!/bin/bash
# Checks every C++ file of the tree against .clang-format: names each file whose layout differs and
# exits 1 when there is one (2 when clang-format is missing). The files are the ones git tracks;
# outside a git checkout, every .cpp and .h below the source folder but the build folders.
# Environment: CLANG_FORMAT (default clang-format).
cd "$(dirname "$0")/.." || exit 2
FORMAT="${CLANG_FORMAT:-clang-format}"
command -v "$FORMAT" >/dev/null || { echo "$FORMAT is needed (Debian: apt-get install clang-format)"; exit 2; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
  mapfile -d '' files < <(find . \( -path './build*' -o -path './.git' \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | sed -z 's|^\./||' | sort -z)
fi

differ=()
for file in "${files[@]}"; do
  # A file git tracks but that is gone from the working tree is no layout to check.
  [ -f "$file" ] || continue
  "$FORMAT" --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "${#differ[@]} of ${#files[@]} C++ files differ from .clang-format (clang-format -i FILE lays one out):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "all ${#files[@]} C++ files follow .clang-format"
