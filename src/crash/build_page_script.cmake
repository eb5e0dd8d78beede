# Bundles the page script: `npm ci` when node_modules is missing or older than the lock file (the
# same stamp scripts/setup keeps), then esbuild makes one immediately invoked function of the
# browser SDK and our bridge. The result must hold the "__DEBUG__" placeholder exactly once.
# Usage: cmake -DSCRIPT_DIR=<page_script folder> -DOUTPUT=<bundle.js> -P build_page_script.cmake
set(lock ${SCRIPT_DIR}/package-lock.json)
set(lock_stamp ${SCRIPT_DIR}/node_modules/.morvat-lock)
set(need_install TRUE)
if(EXISTS ${lock_stamp} AND EXISTS ${SCRIPT_DIR}/node_modules/.bin/esbuild)
    file(SHA256 ${lock} lock_hash)
    file(SHA256 ${lock_stamp} stamp_hash)
    if(lock_hash STREQUAL stamp_hash)
        set(need_install FALSE)
    endif()
endif()
if(need_install)
    message(STATUS "page script: npm ci")
    execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${SCRIPT_DIR}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "page script: npm ci failed (${rc})")
    endif()
    file(COPY_FILE ${lock} ${lock_stamp})
endif()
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
