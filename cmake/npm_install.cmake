# Included by the build steps that run npm (cmake -P scripts, while the program is built).
#
# Including this file puts the project's Node first on PATH for every npm, npx and node run that
# follows, wherever scripts/node-env.sh chooses it (no machine Node that the lock files accept),
# and turns npm's update notice off as node-env.sh does: npm itself, and the scripts it starts
# (`next build`, esbuild's), find node on PATH. The choice is made here, while building, rather
# than when the build folder was configured, so that a folder configured before scripts/setup
# brought the project's Node still builds with it.
execute_process(
    COMMAND bash -c "source \"$0/scripts/node-env.sh\" && printf '%s\\n%s' \"$PATH\" \"\${npm_config_update_notifier-}\""
            ${CMAKE_CURRENT_LIST_DIR}/..
    OUTPUT_VARIABLE morvat_node_env RESULT_VARIABLE morvat_node_rc)
# PATH, then a line with npm's update notice setting (empty where node-env.sh left it unset).
if(morvat_node_rc EQUAL 0)
    string(FIND "${morvat_node_env}" "\n" morvat_newline)
    string(SUBSTRING "${morvat_node_env}" 0 ${morvat_newline} morvat_node_path)
    math(EXPR morvat_newline "${morvat_newline} + 1")
    string(SUBSTRING "${morvat_node_env}" ${morvat_newline} -1 morvat_npm_notifier)
    if(morvat_node_path)
        set(ENV{PATH} "${morvat_node_path}")
    endif()
    if(NOT morvat_npm_notifier STREQUAL "")
        set(ENV{npm_config_update_notifier} "${morvat_npm_notifier}")
    endif()
endif()

# morvat_npm_ci_if_stale(<folder> <label>): runs `npm ci` in <folder> when its node_modules is
# missing or was installed from another package-lock.json than the current one. The stamp
# node_modules/.morvat-lock is the same one scripts/setup keeps, so neither installs twice.
function(morvat_npm_ci_if_stale dir label)
    set(lock ${dir}/package-lock.json)
    set(lock_stamp ${dir}/node_modules/.morvat-lock)
    if(EXISTS ${lock_stamp} AND EXISTS ${lock})
        file(SHA256 ${lock} lock_hash)
        file(SHA256 ${lock_stamp} stamp_hash)
        if(lock_hash STREQUAL stamp_hash)
            return()
        endif()
    endif()
    message(STATUS "${label}: npm ci")
    execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${label}: npm ci failed (${rc})")
    endif()
    if(EXISTS ${lock})
        file(COPY_FILE ${lock} ${lock_stamp})
    endif()
endfunction()
