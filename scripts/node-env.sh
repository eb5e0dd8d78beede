# The Node (with its npm) that every script and build step of the project uses, sourced by them
# (bash; cmake/npm_install.cmake takes its PATH from here as well). The machine's own Node is kept
# where the lock files accept it and an npm is on PATH; otherwise the project's own pinned
# release in .tools (git-ignored, brought by scripts/setup-node) goes first on PATH. The choice is
# made afresh from the same check each time, so a script run without scripts/setup first (a suite
# of scripts/test.d, a benchmark) finds the Node that setup found.
#
# Sets: morvat_node_choice           machine | project
#       morvat_node_reason           why not the machine's (empty when it is the machine's)
#       morvat_machine_node          the machine's node (empty when it has none)
#       morvat_machine_node_version  its version (v18.20.4)
#       morvat_node_home             the project's Node folder (empty where it has no Node for
#                                    the machine)
# and, where the project's Node is chosen and present, puts $morvat_node_home/bin first on PATH
# and turns npm's update notice off (npm_config_update_notifier=false).

# The project's own release: a Node LTS release the lock files accept and an npm that honours the
# packages' "allowScripts". Each pin is the registry's dist.integrity of that package version; a
# new version needs all three new hashes (npm view <package>@<version> dist.integrity).
morvat_node_version=20.20.2
morvat_node_integrity_x64=sha512-PeHQM8wAdmHtZA1mBocygZxs5LiUWtsJezQTkBd0iY987KpGrD1O2tVEydvMZiuXceRanxt7rjTnDEBwOPujoQ==
morvat_node_integrity_arm64=sha512-LCXJnNTFiyGuYBw2gZSI5OBFMbkjAPt8sqD/NKrWoE2QmDgSubTqFng6GaNJ9EJ8HpxBMGcWWpbbcs4Vo+CnGg==
morvat_npm_version=11.19.1
morvat_npm_integrity=sha512-ztsxKxt/kkIaAs+2i0GU6I+DRmUdrNasxTZKJe9TCdSjKxlhah/4r/hl5ygMD6XAg1qZ9c2TNomR4qgOydp10g==

# What the locked packages' "engines" accept together (jsdom's range is the narrowest), for
# messages; morvat_node_accepts is the same range as a check.
morvat_node_range="^20.19.0 || ^22.13.0 || >=24.0.0"
morvat_node_accepts() {
  [[ $1 =~ ^v([0-9]+)\.([0-9]+)\.[0-9]+ ]] || return 1
  local major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  ((major == 20 && minor >= 19 || major == 22 && minor >= 13 || major >= 24))
}

morvat_root=${BASH_SOURCE[0]%/*}
[ "$morvat_root" != "${BASH_SOURCE[0]}" ] || morvat_root=.
morvat_root=$(cd "$morvat_root/.." && pwd)
case $(uname -m) in
  x86_64) morvat_node_arch=x64 ;;
  aarch64 | arm64) morvat_node_arch=arm64 ;;
  *) morvat_node_arch="" ;;
esac
morvat_node_home=""
[ -z "$morvat_node_arch" ] ||
  morvat_node_home=$morvat_root/.tools/node-$morvat_node_version-linux-$morvat_node_arch

# The machine's Node is judged without the project's on PATH (a script sourcing this again, or
# one started by a script that did).
if [ -n "$morvat_node_home" ]; then
  morvat_path=":$PATH:"
  while [[ $morvat_path == *":$morvat_node_home/bin:"* ]]; do
    morvat_path=${morvat_path//":$morvat_node_home/bin:"/":"}
  done
  morvat_path=${morvat_path#:}
  PATH=${morvat_path%:}
  unset morvat_path
fi
morvat_machine_node=$(command -v node || true)
morvat_machine_node_version=""
[ -z "$morvat_machine_node" ] || morvat_machine_node_version=$("$morvat_machine_node" -v 2>/dev/null || true)

# Why the machine's Node is not used, for messages; empty where it is.
morvat_node_reason=""
if [ -z "$morvat_machine_node" ]; then
  morvat_node_reason="this machine has no Node"
elif ! morvat_node_accepts "$morvat_machine_node_version"; then
  morvat_node_reason="the machine's Node ${morvat_machine_node_version:-(no version)} ($morvat_machine_node) is"
  # Below the range's lowest release, or between its lines (21, 22 before 22.13, 23).
  if [[ $morvat_machine_node_version =~ ^v([0-9]+)\.([0-9]+)\. ]] &&
      ((BASH_REMATCH[1] < 20 || BASH_REMATCH[1] == 20 && BASH_REMATCH[2] < 19)); then
    morvat_node_reason+=" older than the pages need ($morvat_node_range)"
  else
    morvat_node_reason+=" not one the pages accept ($morvat_node_range)"
  fi
elif ! command -v npm >/dev/null; then
  morvat_node_reason="the machine's Node $morvat_machine_node_version ($morvat_machine_node) has no npm on PATH"
fi

if [ -z "$morvat_node_reason" ]; then
  morvat_node_choice=machine
else
  morvat_node_choice=project
  if [ -n "$morvat_node_home" ] && [ -x "$morvat_node_home/bin/node" ]; then
    PATH=$morvat_node_home/bin:$PATH
    # The project's npm is the pinned one: it does not offer to update itself, since the update
    # would put an npm that nothing pinned or checked into .tools.
    export npm_config_update_notifier=false
  else
    echo "node-env: $morvat_node_reason, and the project's own Node is not there yet: scripts/setup brings it" >&2
  fi
fi
export PATH
