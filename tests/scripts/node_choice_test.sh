#!/usr/bin/env bash
# Which Node the scripts and build steps use (scripts/node-env.sh) and how scripts/setup-node
# brings the project's own: a machine Node the lock files do not accept, or none, or one without
# npm, leads to the project's; one they accept is kept and nothing is downloaded. Offline: the
# machine's node and npm are stand-in programs that say a version, and the registry (npm's own
# setting, npm_config_registry) is a local folder read through file:// holding stand-in packages,
# whose integrity this test computes and pins in a copy of the scripts. An https address goes to a
# proxy address on loopback where nothing listens, so that nothing leaves this machine.
#   node_choice_test.sh <source folder> [cmake]
set -uo pipefail
root=$1
cmake=${2:-cmake}
source "$root/tests/support/deadline.sh"
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

for f in scripts/node-env.sh scripts/setup-node cmake/npm_install.cmake; do
  [ -f "$root/$f" ] || { echo "$f is missing"; exit 1; }
done
pins=$(bash -c 'source "$0/scripts/node-env.sh" 2>/dev/null; echo "$morvat_node_version $morvat_npm_version"' "$root")
read -r node_version npm_version <<<"$pins"
case $(uname -m) in
  x86_64) arch=x64 ;;
  aarch64) arch=arm64 ;;
  *) echo "no project Node for $(uname -m): nothing to test"; exit 0 ;;
esac
home_name=.tools/node-$node_version-linux-$arch

# project <folder>: a project of its own holding the scripts under test.
project() {
  mkdir -p "$1/scripts" "$1/cmake"
  cp "$root/scripts/node-env.sh" "$root/scripts/setup-node" "$1/scripts/"
  cp "$root/cmake/npm_install.cmake" "$1/cmake/"
}
# standin <folder> <program> <what it says>
standin() {
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# --- Choosing, with the project's Node in place: only uname and the stand-ins are on PATH, so
# that a machine without Node is one. node-env.sh is sourced twice, as a script started by
# another that sourced it does. Each npm says whose it is and what it finds npm's update notice
# setting to be: off for the project's (its update would not be the pinned npm), the machine's
# own for the machine's.
proj=$work/choose
project "$proj"
for tool in node npx; do standin "$proj/$home_name/bin" $tool project; done
standin "$proj/$home_name/bin" npm 'project ${npm_config_update_notifier-unset}'
mkdir -p "$work/tools"
ln -s "$(command -v uname)" "$work/tools/uname"

# machine's node -v | npm beside it | whose Node is used
cases=(
  "v18.20.4|yes|project"     # Debian 12's own
  "v20.18.3|yes|project"
  "v20.19.0|yes|machine"
  "v20.20.2|yes|machine"     # this machine kind's
  "v21.7.3|yes|project"
  "v22.12.0|yes|project"
  "v22.13.0|yes|machine"
  "v23.11.0|yes|project"
  "v24.0.0|yes|machine"
  "v26.1.0|yes|machine"
  "v20.20.2|no|project"      # a Node without npm
  "none|no|project"          # no Node at all
  "says nothing|yes|project" # a node that does not say its version
)
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r version npm want <<<"$c"
  machine=$work/machine-$((i += 1))
  mkdir -p "$machine"
  [ "$version" = none ] || standin "$machine" node "${version/says nothing/}"
  [ "$npm" = no ] || standin "$machine" npm '9.2.0 ${npm_config_update_notifier-unset}'
  if [ "$want" = project ]; then dir=$proj/$home_name/bin; else dir=$machine; fi
  got=$(env -i PATH="$machine:$work/tools" /bin/bash -c '
      source "$0/scripts/node-env.sh" 2>/dev/null
      source "$0/scripts/node-env.sh" 2>/dev/null
      echo "$(command -v node) $(command -v npm) $morvat_node_choice $(npm)"
      n=0
      IFS=: read -ra entries <<<"$PATH"
      for e in "${entries[@]}"; do [ "$e" != "$1" ] || n=$((n + 1)); done
      echo $n' "$proj" "$proj/$home_name/bin")
  if [ "$want" = project ]; then says="project false"; else says="9.2.0 unset"; fi
  expected="$dir/node $dir/npm $want $says"$'\n'"$([ "$want" = project ] && echo 1 || echo 0)"
  [ "$got" = "$expected" ] ||
    fail "machine's node \"$version\" (npm: $npm): want $want's, got: $(tr '\n' ' ' <<<"$got")"
done

# --- Bringing the project's Node. The stand-in node package holds package/bin/node, a program
# that says the pinned version and runs any other file it is given with sh; the npm package's
# npm-cli.js and npx-cli.js say npm's pinned version, npm's update notice setting (asked with
# "notice"), or else which node a script they start would run.
registry=$work/registry
mkdir -p "$work/pkg/node/package/bin" "$work/pkg/npm/package/bin" "$work/pkg/bad/package/bin"
printf '#!/bin/sh\n[ "$1" = -v ] && { echo v%s; exit 0; }\nexec /bin/sh "$@"\n' "$node_version" \
    >"$work/pkg/node/package/bin/node"
printf '#!/bin/sh\necho v0.0.1\n' >"$work/pkg/bad/package/bin/node"
chmod +x "$work/pkg/node/package/bin/node" "$work/pkg/bad/package/bin/node"
echo license >"$work/pkg/node/package/LICENSE"
echo license >"$work/pkg/bad/package/LICENSE"
for tool in npm npx; do
  printf 'case $1 in\n  -v) echo %s ;;\n  notice) echo "update notice ${npm_config_update_notifier-unset}" ;;\n  *) command -v node ;;\nesac\n' "$npm_version" \
      >"$work/pkg/npm/package/bin/$tool-cli.js"
done
mkdir -p "$registry/node-linux-$arch/-" "$registry/npm/-"
node_tgz=$registry/node-linux-$arch/-/node-linux-$arch-$node_version.tgz
npm_tgz=$registry/npm/-/npm-$npm_version.tgz
tar -czf "$node_tgz" -C "$work/pkg/node" package
tar -czf "$npm_tgz" -C "$work/pkg/npm" package
tar -czf "$work/bad-node.tgz" -C "$work/pkg/bad" package
integrity() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }
node_pin=$(integrity "$node_tgz")
npm_pin=$(integrity "$npm_tgz")

# pinned_project <folder> <node package's integrity> <npm's integrity>: a project whose scripts
# pin these.
pinned_project() {
  project "$1"
  sed -i -e "s|^morvat_node_integrity_$arch=.*|morvat_node_integrity_$arch=$2|" \
         -e "s|^morvat_npm_integrity=.*|morvat_npm_integrity=$3|" "$1/scripts/node-env.sh"
  grep -q "^morvat_node_integrity_$arch=$2\$" "$1/scripts/node-env.sh" &&
    grep -q "^morvat_npm_integrity=$3\$" "$1/scripts/node-env.sh" ||
    { echo "the pins of the scripts could not be replaced"; exit 1; }
}
# A loopback port where nothing listens (free a moment ago), as the proxy of https addresses.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# setup_node <project> <machine folder> [registry address]: setup-node's output and exit code, the
# machine's folder first on PATH and npm's registry setting the address (file://$registry unless
# named; "unset" leaves it unset). A setup-node that has not ended by the deadline is stopped.
setup_node() {
  local address=${3:-file://$registry}
  local setting=(npm_config_registry="$address")
  [ "$address" != unset ] || setting=()
  out=$(env -u npm_config_registry -u NPM_CONFIG_REGISTRY -u http_proxy -u HTTP_PROXY -u HTTPS_PROXY \
      -u ALL_PROXY -u all_proxy \
      https_proxy="http://127.0.0.1:$closed_port" no_proxy= NO_PROXY= "${setting[@]}" \
      PATH="$2:/usr/bin:/bin" timeout "$(deadline_seconds 60)" bash "$1/scripts/setup-node" 2>&1)
  rc=$?
  ((rc != 124)) || out+=" (stopped: setup-node had not ended after $(deadline_seconds 60) s)"
}
# no_node_left <project> <case>: neither a Node folder nor a partial one remains.
no_node_left() {
  local left
  left=$(find "$1/.tools" -mindepth 1 -maxdepth 1 2>/dev/null)
  [ -z "$left" ] || fail "$2: left behind: $left"
}

old=$work/machine-old
standin "$old" node v18.20.4
standin "$old" npm 9.2.0
new=$work/machine-new
standin "$new" node v20.20.2
standin "$new" npm 11.19.1

# The machine of the report: Node 18 with npm 9 first on PATH. npm's registry setting ends in a
# slash, as npm allows; the messages name the registry without it.
proj=$work/old-machine
pinned_project "$proj" "$node_pin" "$npm_pin"
setup_node "$proj" "$old" "file://$registry/"
if [ $rc -ne 0 ] || [[ $out != *"v18.20.4"*"older than the pages need"* ]] ||
    [[ $out != *"from file://$registry into $home_name"* ]] ||
    [[ $out != *"using the project's own Node v$node_version with npm $npm_version in $home_name"* ]]; then
  fail "Node 18: setup-node did not bring the project's Node (exit code $rc): $out"
fi
got=$(PATH="$old:/usr/bin:/bin" bash -c 'source "$0/scripts/node-env.sh"
    echo "$(command -v node) $(node -v) $(npm -v) $(npx -v)"' "$proj" 2>&1)
[ "$got" = "$proj/$home_name/bin/node v$node_version $npm_version $npm_version" ] ||
  fail "Node 18: the scripts do not use the project's Node: $got"
# The project's npm called by its path, Node 18 first on PATH: what it starts runs the project's.
got=$(PATH="$old:/usr/bin:/bin" "$proj/$home_name/bin/npm" run build 2>&1)
[ "$got" = "$proj/$home_name/bin/node" ] || fail "Node 18: a script the project's npm starts runs: $got"
left=$(find "$proj/.tools" -mindepth 1 -maxdepth 1 ! -name "${home_name#.tools/}")
[ -z "$left" ] || fail "Node 18: left beside the project's Node: $left"
# A build step started by hand (cmake --build) with Node 18 first on PATH uses it as well, with
# npm's update notice off.
printf 'include(%s/cmake/npm_install.cmake)\nexecute_process(COMMAND node -v)\nexecute_process(COMMAND npm -v)\nexecute_process(COMMAND npm notice)\n' \
    "$proj" >"$work/build-step.cmake"
got=$(env -u npm_config_update_notifier PATH="$old:/usr/bin:/bin" "$cmake" -P "$work/build-step.cmake" 2>&1)
[ "$got" = "v$node_version"$'\n'"$npm_version"$'\n'"update notice false" ] ||
  fail "Node 18: a build step's npm runs on: $got"

# Again, with the registry gone: the Node in place is used and nothing is downloaded.
mv "$registry" "$work/registry-away"
setup_node "$proj" "$old"
[ $rc -eq 0 ] && [[ $out == *"using the project's own Node v$node_version"* ]] &&
  [[ $out != *download* && $out != *again* ]] || fail "Node 18, second run: $out (exit code $rc)"

# A machine Node the lock files accept is kept, and nothing is downloaded.
proj=$work/new-machine
pinned_project "$proj" "$node_pin" "$npm_pin"
setup_node "$proj" "$new"
[ $rc -eq 0 ] && [[ $out == *"using the machine's Node v20.20.2 ($new/node) with its npm 11.19.1"* ]] ||
  fail "Node 20: setup-node did not keep the machine's Node (exit code $rc): $out"
no_node_left "$proj" "Node 20"
mv "$work/registry-away" "$registry"

# A project's Node in place that does not run, or is not the pinned release, is fetched again and
# said to be; afterwards the pinned one is in its place, and nothing beside it.
proj=$work/old-machine
home=$proj/$home_name
# case | how the Node in place is broken | what setup-node says node -v or npm -v said
broken=(
  "an empty node|: >\"\$home/bin/node\"|node -v said nothing"
  "a node that crashes (a truncated binary)|printf '#!/bin/sh\\nkill -SEGV \$\$\\n' >\"\$home/bin/node\"|node -v was ended by signal SIGSEGV"
  "a node of another release|printf '#!/bin/sh\\necho v20.1.0\\n' >\"\$home/bin/node\"|node -v said \"v20.1.0\""
  "no node|rm \"\$home/bin/node\"|$home_name/bin/node is missing"
  "an npm that fails|echo 'exit 3' >\"\$home/lib/node_modules/npm/bin/npm-cli.js\"|npm -v failed (exit code 3)"
  "an npm of another release|echo 'echo 10.9.2' >\"\$home/lib/node_modules/npm/bin/npm-cli.js\"|npm -v said \"10.9.2\""
  "no npm|rm \"\$home/bin/npm\"|$home_name/bin/npm is missing"
)
for c in "${broken[@]}"; do
  IFS='|' read -r what how says <<<"$c"
  eval "$how"
  setup_node "$proj" "$old"
  [ $rc -eq 0 ] && [[ $out == *"the project's own Node in $home_name does not run or is not the pinned release"* ]] &&
    [[ $out == *"$says"*"so it is fetched again"*"from file://$registry into"* ]] &&
    [[ $out == *"using the project's own Node v$node_version with npm $npm_version in $home_name" ]] ||
    fail "$what: setup-node did not fetch the project's Node again (exit code $rc): $out"
  got="$("$home/bin/node" -v 2>&1) $("$home/bin/npm" -v 2>&1)"
  [ "$got" = "v$node_version $npm_version" ] || fail "$what: after setup-node, node -v and npm -v say: $got"
  left=$(find "$proj/.tools" -mindepth 1 -maxdepth 1 ! -name "${home_name#.tools/}")
  [ -z "$left" ] || fail "$what: left beside the project's Node: $left"
done

# Downloads that are refused: nothing of them may look like a usable Node afterwards.
# refused <case> <project> <what setup-node says> [registry address]
refused() {
  setup_node "$2" "$old" "${4:-}"
  [ $rc -ne 0 ] && [[ $out == *"$3"* ]] || fail "$1: setup-node did not refuse it (exit code $rc): $out"
  no_node_left "$2" "$1"
}
proj=$work/refused-npm
pinned_project "$proj" "$node_pin" "$node_pin"
refused "an npm package that is not the pinned one" "$proj" "does not match its pinned integrity hash"
# The right hash for a node that does not say the pinned version: refused once it is unpacked.
mkdir -p "$work/bad-registry/node-linux-$arch/-" "$work/bad-registry/npm/-"
cp "$work/bad-node.tgz" "$work/bad-registry/${node_tgz#"$registry/"}"
cp "$npm_tgz" "$work/bad-registry/${npm_tgz#"$registry/"}"
proj=$work/refused-node
pinned_project "$proj" "$(integrity "$work/bad-node.tgz")" "$npm_pin"
refused "a node that says another version" "$proj" "does not run here" "file://$work/bad-registry"
# A mirror serving another node package under the pinned one's name.
proj=$work/refused-mirror
pinned_project "$proj" "$node_pin" "$npm_pin"
refused "a mirror's node package that is not the pinned one" "$proj" \
    "node-linux-$arch $node_version from file://$work/bad-registry does not match its pinned integrity hash" \
    "file://$work/bad-registry"
# A registry folder without the packages.
refused "a registry folder without the packages" "$proj" \
    "could not download node-linux-$arch $node_version from file://$work/empty: the registry folder has no such file" \
    "file://$work/empty"
# Without npm's registry setting the packages come from npm's own registry.
proj=$work/default-registry
pinned_project "$proj" "$node_pin" "$npm_pin"
refused "npm's own registry" "$proj" "node-linux-$arch $node_version from https://registry.npmjs.org" unset

# Downloads that do not end: each is given up within the limits of setup-node, which its copies
# here shrink to seconds, and said with what could not be fetched and why. The registry is a
# server on loopback that sends the headers of a 45 MB package and then nothing ("stall"), a few
# bytes a second ("trickle") or a steady stream that would take minutes ("endless"), or has no
# such package ("missing"); nothing listens on the last address.
cat >"$work/registry_server.py" <<'EOF'
import http.server
import os
import sys
import time


class Registry(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        kind = self.path.split("/")[1]
        try:
            if kind == "missing":
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(45 * 1000 * 1000))
            self.end_headers()
            self.wfile.flush()
            while True:
                if kind == "trickle":
                    self.wfile.write(b"\0" * 16)
                    self.wfile.flush()
                    time.sleep(0.5)
                elif kind == "endless":
                    self.wfile.write(b"\0" * 8192)
                    self.wfile.flush()
                    time.sleep(0.1)
                else:
                    time.sleep(1)
        except OSError:
            pass  # the download was given up

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Registry)
server.daemon_threads = True
# The port, written whole or not at all.
with open(sys.argv[1] + ".new", "w") as f:
    print(server.server_address[1], file=f)
os.rename(sys.argv[1] + ".new", sys.argv[1])
server.serve_forever()
EOF
python3 "$work/registry_server.py" "$work/port" &
server=$!
if ! wait_until '[ -s "$work/port" ]' 10; then
  fail "the loopback registry did not start"
else
  port=$(cat "$work/port")
  # registry address | low_speed_seconds | download_seconds | what setup-node says after
  # "from <address>: "
  limits=(
    "http://127.0.0.1:$port/stall|1|60|it stalled (fewer than 1024 bytes a second for 1 s)"
    "http://127.0.0.1:$port/trickle|1|60|it stalled (fewer than 1024 bytes a second for 1 s)"
    "http://127.0.0.1:$port/endless|60|2|it was not done after 2 s"
    "http://127.0.0.1:$port/missing|1|60|the registry answered HTTP 404"
    "http://127.0.0.1:$closed_port|1|60|could not connect to the registry"
  )
  for c in "${limits[@]}"; do
    IFS='|' read -r address low_speed download says <<<"$c"
    proj=$work/limits-${address##*/}
    pinned_project "$proj" "$node_pin" "$npm_pin"
    sed -i -e "s|^low_speed_seconds=.*|low_speed_seconds=$low_speed|" \
           -e "s|^download_seconds=.*|download_seconds=$download|" "$proj/scripts/setup-node"
    grep -q "^low_speed_seconds=$low_speed\$" "$proj/scripts/setup-node" &&
      grep -q "^download_seconds=$download\$" "$proj/scripts/setup-node" ||
      fail "$address: setup-node has no download limits to shrink"
    refused "$address" "$proj" "setup: could not download node-linux-$arch $node_version from $address: $says" "$address"
  done
fi

# A machine the project has no Node for, with an old Node of its own.
proj=$work/other-machine
pinned_project "$proj" "$node_pin" "$npm_pin"
standin "$old" uname riscv64
setup_node "$proj" "$old"
[ $rc -ne 0 ] && [[ $out == *"only for x86_64 and aarch64"*"riscv64"* ]] ||
  fail "riscv64: setup-node did not refuse the machine (exit code $rc): $out"
no_node_left "$proj" "riscv64"

((failures == 0)) &&
  echo "node choice: ${#cases[@]} machine Nodes chosen as they should be; setup-node brings, keeps and refuses as it should"
exit $((failures > 0))
