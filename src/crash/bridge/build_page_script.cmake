# Bundles the page script: `npm ci` when node_modules is missing or older than the lock file (the
# same stamp scripts/setup keeps), then esbuild makes one immediately invoked function of the
# browser SDK and our bridge. The result must hold the "__DEBUG__" placeholder exactly once.
# Usage: cmake -DSCRIPT_DIR=<page_script folder> -DOUTPUT=<bundle.js> -P build_page_script.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/npm_install.cmake)
morvat_npm_ci_if_stale(${SCRIPT_DIR} "page script")
execute_process(
    COMMAND ${SCRIPT_DIR}/node_modules/.bin/esbuild ${SCRIPT_DIR}/bridge.js --bundle --format=iife
            --target=es2018 --minify --charset=utf8 --log-level=warning --outfile=${OUTPUT}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "page script: esbuild failed (${rc})")
endif()
file(READ ${OUTPUT} bundle)
string(REGEX MATCHALL "__DEBUG__" placeholders "${bundle}")
list(LENGTH placeholders count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "page script: expected one __DEBUG__ placeholder, found ${count}")
endif()
