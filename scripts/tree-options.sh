# Sourced by the scripts that run the formatter over whole trees.
#
# read_options "$@" reads leading --bin BIN and --jobs N into `bin` and `jobs` (defaults: the
# worktree's build/bin, 8) and leaves the rest in `rest`.
# tree_parts ARG splits TREE[:SUB,...] into `tree` and `subs` (the folders, or empty for all).
# tidy_copy COPY runs `tarvelin --tidy -r -q` over COPY, a copy of the tree, or its `subs`.
# enter_memory_group NAME LIMIT puts this shell (and all it starts) in a memory cgroup (v1) of
# its own; leave_memory_group takes it out and removes the group (call it from the EXIT trap).

bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/bin"
jobs=8
rest=()
read_options() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
      --jobs) jobs="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  rest=("$@")
}

tree_parts() {
  tree="${1%%:*}"
  subs=""
  [ "$1" != "$tree" ] && subs="${1#*:}"
  return 0
}

tidy_copy() {
  local targets=("$1") part
  if [ -n "$subs" ]; then
    targets=()
    IFS=, read -ra parts <<<"$subs"
    for part in "${parts[@]}"; do targets+=("$1/$part"); done
  fi
  "$bin/tarvelin" --tidy -r -q "${targets[@]}"
}

memory_group=""
enter_memory_group() {
  local group=/sys/fs/cgroup/memory/$1-$$
  if [ -w /sys/fs/cgroup/memory ] && mkdir "$group" 2>/dev/null; then
    echo "$2" >"$group/memory.limit_in_bytes"
    echo $$ >"$group/tasks"
    memory_group="$group"
  else
    echo "$(basename "$0"): no memory cgroup could be made; running without one" >&2
  fi
}

leave_memory_group() {
  if [ -n "$memory_group" ] && [ -d "$memory_group" ]; then
    echo $$ >/sys/fs/cgroup/memory/tasks
    rmdir "$memory_group" 2>/dev/null || true
  fi
}
