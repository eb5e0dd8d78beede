# How the scripts take a build folder from the environment (MORVAT_TEST_BUILD_DIR,
# MORVAT_FUZZ_BUILD_DIR), sourced by them (bash): an absolute path as it is, a relative one from
# the clone's top folder (where every script starts), so that each script and each suite it
# hands the folder to find the same one whichever folder they work in.
#
# morvat_build_folder <folder>   prints the folder as an absolute path

morvat_build_root=${BASH_SOURCE[0]%/*}
[ "$morvat_build_root" != "${BASH_SOURCE[0]}" ] || morvat_build_root=.
morvat_build_root=$(cd "$morvat_build_root/.." && pwd)

morvat_build_folder() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$morvat_build_root/$1" ;;
  esac
}
