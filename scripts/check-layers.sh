#!/bin/bash
# Reads the include lines of the program's sources: a file may include only headers of its own
# layer and the layers below it, and only setup/app/ may include a page of another folder.
# Prints each wrong-way include and exits 1 when there is one.
cd "$(dirname "$0")/.."
grep -rn --include='*.cpp' --include='*.h' '#include "[a-z]*/' qtx setup tools | awk '
BEGIN {
  rank["qtx"] = 0; rank["platform"] = 0; rank["engine"] = 1; rank["frame"] = 2
  rank["components"] = 3; rank["updates"] = 3; rank["app"] = 4
}
{
  file = $0; sub(/:.*/, "", file)
  header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
  to = header; sub(/\/.*/, "", to)
  if (!(to in rank)) next
  split(file, part, "/")
  own = (part[1] == "setup") ? part[2] : part[1]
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
END { exit status }'
