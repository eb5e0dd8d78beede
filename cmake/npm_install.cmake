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
