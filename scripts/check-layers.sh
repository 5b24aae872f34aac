#!/bin/bash
# Reads the include lines of the program's sources: a file may include only headers of its own
# layer and the layers below it, and only setup/app/ may include a page of another folder. The
# tests are held to the same rule: tests/<layer>/ and the helpers in tests/common/<layer>/ are of
# that layer, and the helpers in tests/common/ itself are of none.
# Then compares the includes with the link lines of the CMake files. Prints each wrong-way include
# and each link line that differs, and exits 1 when there is one.
cd "$(dirname "$0")/.." || exit 1
status=0
grep -rn --include='*.cpp' --include='*.h' '#include "[a-z]*/' qtx setup tools tests | awk '
BEGIN {
  rank["qtx"] = 0; rank["platform"] = 0; rank["engine"] = 1; rank["frame"] = 2
  rank["components"] = 3; rank["updates"] = 3; rank["app"] = 4
}
{
  file = $0; sub(/:.*/, "", file)
  header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
  to = header; sub(/\/.*/, "", to)
  if (to == "common") {
    if (split(header, via, "/") < 3) next
    to = via[2]
  }
  if (!(to in rank)) next
  parts = split(file, part, "/")
  own = (part[1] == "setup") ? part[2] : part[1]
  if (own == "tests") {
    own = part[2]
    if (own == "common")
      own = (parts == 4) ? part[3] : "none"
    if (own == "none") {
      print file ": " header ": a helper of no layer includes a layer"; status = 1
      next
    }
    if (!(own in rank)) next
  }
  if (to == own) next
  wrong = ""
  if (own == "tools") {
    if (rank[to] > 1) wrong = "tools use the engine alone"
  } else if (rank[to] >= rank[own]) {
    wrong = "includes a layer that is not below its own"
  } else if (own != "app" && header ~ /page\.h$/ && header != "frame/setup_page.h") {
    wrong = "a page of another folder outside setup/app"
  }
  if (wrong != "") { print file ": " header ": " wrong; status = 1 }
}
END { exit status }' || status=1

# The link lines say what the includes say: each layer's library links exactly the layers that its
# files include, so that a program linking one layer alone links.
declare -A target_layer=([qtx]=qtx)
while read -r target folder; do target_layer[$target]=$folder; done < <(
  sed -n 's/^morv_layer(\([a-z]*\) \([a-z]*\).*/\1 \2/p' setup/CMakeLists.txt)
links_of() {
  local target=$1 file=$2
  sed -n "s/^target_link_libraries($target PUBLIC \\(.*\\))/\\1/p" "$file" | tr ' ' '\n' |
    while read -r lib; do [ -n "${target_layer[$lib]}" ] && echo "${target_layer[$lib]}"; done | sort -u
}
includes_of() {
  local layer=$1 dir=$2
  grep -rhoE --include='*.cpp' --include='*.h' '#include "[a-z]+/' "$dir" | sed 's/#include "//; s/\/$//' |
    while read -r to; do [ "$to" != "$layer" ] && [ -n "$(layer_known "$to")" ] && echo "$to"; done | sort -u
}
layer_known() { for l in "${target_layer[@]}"; do [ "$l" = "$1" ] && echo yes; done; }
compare() {
  local what=$1 links=$2 includes=$3
  if [ "$links" != "$includes" ]; then
    echo "$what links [$(printf '%s' "$links" | tr '\n' ' ')] but its files include [$(printf '%s' "$includes" | tr '\n' ' ')]"
    status=1
  fi
}
for target in "${!target_layer[@]}"; do
  layer=${target_layer[$target]}
  if [ "$layer" = qtx ]; then dir=qtx; cmake=qtx/CMakeLists.txt; else dir=setup/$layer; cmake=setup/CMakeLists.txt; fi
  compare "$dir" "$(links_of "$target" "$cmake")" "$(includes_of "$layer" "$dir")"
done
# shellcheck disable=SC2016 # ${name} is CMake's, matched as it is written
tool_links=$(sed -n 's/^  target_link_libraries(${name} PRIVATE \(.*\))/\1/p' tools/CMakeLists.txt | tr ' ' '\n' |
  while read -r lib; do [ -n "${target_layer[$lib]}" ] && echo "${target_layer[$lib]}"; done | sort -u)
compare tools "$tool_links" "$(includes_of tools tools)"

# Each folder of tests links its own layer, and only libraries of it and of the layers below: the
# program's layers and the helpers of tests/common (morvtestcommon, morvtest<layer>).
declare -A rank=([qtx]=0 [platform]=0 [engine]=1 [frame]=2 [components]=3 [updates]=3 [app]=4)
below_or_own() { [ "$1" = "$2" ] || [ "${rank[$1]}" -lt "${rank[$2]}" ]; }
while read -r layer libs; do
  own=no
  for lib in $libs; do
    if [ -n "${target_layer[$lib]}" ]; then
      to=${target_layer[$lib]}
    elif [ "$lib" = morvtestcommon ]; then
      continue
    else
      to=${lib#morvtest}
    fi
    [ "$to" = "$layer" ] && [ -n "${target_layer[$lib]}" ] && own=yes
    if [ -z "${rank[$to]}" ] || ! below_or_own "$to" "$layer"; then
      echo "tests/$layer links $lib, which is not of its layer or one below"
      status=1
    fi
  done
  if [ "$own" = no ]; then
    echo "tests/$layer does not link its own layer"
    status=1
  fi
done < <(sed -n 's/^set(TEST_LINKS_\([a-z]*\) \(.*\))$/\1 \2/p' tests/CMakeLists.txt)
exit $status
