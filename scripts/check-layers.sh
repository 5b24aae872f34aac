#!/bin/bash
# Reads the include lines of the program's sources: a file may include only headers of its own
# layer and the layers below it, and only setup/app/ may include a page of another folder.
# Prints each wrong-way include and exits 1 when there is one.
cd "$(dirname "$0")/.."
rank() {
  case "$1" in
    qtx|platform) echo 0 ;; engine) echo 1 ;; frame) echo 2 ;;
    components|updates) echo 3 ;; app) echo 4 ;; *) echo -1 ;;
  esac
}
status=0
while IFS= read -r line; do
  file=${line%%:*}
  header=$(printf '%s' "$line" | sed -n 's/.*#include "\([^"]*\)".*/\1/p')
  case "$file" in
    qtx/*) own=qtx ;; tools/*) own=tools ;; *) own=$(printf '%s' "$file" | cut -d/ -f2) ;;
  esac
  case "$header" in */*) to=${header%%/*} ;; *) continue ;; esac
  [ "$(rank "$to")" = -1 ] && continue
  [ "$to" = "$own" ] && continue
  wrong=""
  if [ "$own" = tools ]; then
    [ "$(rank "$to")" -le 1 ] || wrong="tools use the engine alone"
  elif [ "$(rank "$to")" -ge "$(rank "$own")" ]; then
    wrong="includes a layer that is not below its own"
  elif [ "$own" != app ] && [[ "$header" == *page.h ]] && [ "$header" != frame/setup_page.h ]; then
    wrong="a page of another folder outside setup/app"
  fi
  if [ -n "$wrong" ]; then
    echo "$file: $header: $wrong"
    status=1
  fi
done < <(grep -rn --include='*.cpp' --include='*.h' '#include "' qtx setup tools)
exit $status
