#!/bin/sh
# Installs and removes components as the parameters script named by $1 asks. Started by the
# setup manager in its temporary directory, where the package files and sm_untar lie.
# Every step is appended to the log that the parameters name; errors also go to standard error.
# Exit code 0 only when every deletion and every package succeeded.

PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
umask 022

here=$(cd "$(dirname "$0")" && pwd) || exit 2
params=$1
case $params in
  '') echo "sm_unpack.sh: no parameters script given" >&2; exit 2 ;;
  /*) ;;
  *) params=./$params ;;
esac
if [ ! -f "$params" ]; then
  echo "sm_unpack.sh: parameters script $params not found" >&2
  exit 2
fi

startMsg='' logPath='' verbose=no dirDelTmp='' dirDelList='' packages='' sep1='~' sep2='^'
# shellcheck source=/dev/null
. "$params" || { echo "sm_unpack.sh: cannot read $params" >&2; exit 2; }

# The setup manager waits for the marker to know that the rights were granted.
if [ -n "$startMsg" ]; then
  printf '%s' "$startMsg" >&2
fi

[ -n "$logPath" ] || logPath=./install.log
failed=0

log() {
  printf '%s\n' "$*" >> "$logPath"
}

fail() {
  log "ERROR: $*"
  printf '%s\n' "$*" >&2
  failed=1
}

remove_path() {
  case $1 in
    /|'') fail "refusing to delete '$1'"; return ;;
    /*) ;;
    *) fail "refusing to delete relative path '$1'"; return ;;
  esac
  if [ ! -e "$1" ] && [ ! -L "$1" ]; then
    log "already gone: $1"
    return
  fi
  log "deleting $1"
  # Moving aside first is quick and leaves no half-deleted tree under the old name.
  if [ -n "$holding" ] && mv "$1" "$holding/$(printf '%s' "$1" | tr '/' '_')" 2>/dev/null; then
    return
  fi
  rm -rf "$1" || fail "cannot delete $1"
}

holding=
if [ -n "$dirDelList" ]; then
  log "# Deleting directories and files"
  if [ -n "$dirDelTmp" ] && mkdir "$dirDelTmp" 2>/dev/null; then
    holding=$dirDelTmp
  fi
  list=$(printf '%s\n' "$dirDelList")
  while IFS= read -r path; do
    [ -n "$path" ] && remove_path "$path"
  done <<LIST
$list
LIST
  if [ -n "$holding" ]; then
    rm -rf "$holding" || fail "cannot delete $holding"
  fi
fi

install_record() {
  name=$1 target=$2 ref=$3
  shift 3
  log "# Installing $name ($ref) into $target"
  if ! mkdir -p "$target"; then
    fail "cannot create $target"
    return
  fi
  for file in "$@"; do
    case $file in
      */*|..|.) fail "refusing package file name '$file'"; continue ;;
    esac
    if [ ! -f "./$file" ]; then
      fail "package file $file is missing"
      continue
    fi
    case $file in
      *.tar.gz|*.tgz)
        log "unpacking $file"
        if [ "$verbose" = yes ]; then
          "$here/sm_untar" -v "./$file" "$target" >> "$logPath" 2>"$errfile" || fail "cannot unpack $file: $(cat "$errfile")"
        else
          "$here/sm_untar" "./$file" "$target" 2>"$errfile" || fail "cannot unpack $file: $(cat "$errfile")"
        fi
        ;;
      *)
        log "copying $file"
        cp "./$file" "$target/" || fail "cannot copy $file"
        ;;
    esac
  done
}

errfile=$(mktemp "${TMPDIR:-/tmp}/sm_unpack.XXXXXX") || exit 2
trap 'rm -f "$errfile"' EXIT

if [ -n "$packages" ]; then
  # Records: name, ^target^, file names, ^ref; separated by lines holding only $sep1.
  state=name name='' target=''
  list=$(printf '%s\n%s\n' "$packages" "$sep1")
  while IFS= read -r line; do
    if [ "$line" = "$sep1" ]; then
      if [ -n "$name" ]; then
        fail "record of $name ends without its reference"
      fi
      state=name name='' target=''
      set --
      continue
    fi
    case $state in
      name)
        [ -z "$line" ] && continue
        name=$line state=target
        set --
        ;;
      target)
        target=${line#"$sep2"}
        target=${target%"$sep2"}
        state=files
        ;;
      files)
        case $line in
          "$sep2"*)
            install_record "$name" "$target" "${line#"$sep2"}" "$@"
            state='done' name=''
            ;;
          *) set -- "$@" "$line" ;;
        esac
        ;;
      done) [ -n "$line" ] && fail "unexpected line after a record: $line" ;;
    esac
  done <<LIST
$list
LIST
fi

if [ "$failed" = 0 ]; then
  log "# Done."
  exit 0
fi
log "# There were errors."
exit 1
