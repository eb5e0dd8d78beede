# Builds the pages into web/out: `npm ci` when node_modules is missing or older than the lock
# file (the same stamp scripts/setup keeps), then `npm run build`.
# Usage: cmake -DWEB_DIR=<web folder> -DSTAMP=<stamp file> -P build_web.cmake
set(ENV{NEXT_TELEMETRY_DISABLED} 1)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/npm_install.cmake)
morvat_npm_ci_if_stale(${WEB_DIR} web)
message(STATUS "web: npm run build")
execute_process(COMMAND npm run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "web: npm run build failed (${rc})")
endif()
if(NOT EXISTS ${WEB_DIR}/out/index.html)
    message(FATAL_ERROR "web: the page build wrote no out/index.html")
endif()
file(TOUCH ${STAMP})
