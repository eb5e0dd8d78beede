# CTest's limits, scaled as every deadline inside the tests is: MORVAT_E2E_DEADLINE_SCALE, a
# positive decimal number of at most 1000, such as 2 or 1.5, read as the test scripts
# (deadline.sh), the C++ tests (deadline.hpp) and the window tests (e2e/support/wait.js) read it,
# so that CTest never ends a test whose own waits have not run out. CTest cannot work a limit out
# when it runs, so the scale is read when the build is configured (scripts/test configures on
# every run); anything else than such a number stops the configuration with the same message as
# the other readers.
#
# morvat_deadline_seconds(<out> <seconds>)  the deadline of <seconds>, scaled, in whole seconds
#                                            rounded up
#
# As a script it prints that of -DSECONDS=<n> (for the deadline_scale test):
#   cmake -DSECONDS=120 -P deadline.cmake

set(_morvat_scale_text "$ENV{MORVAT_E2E_DEADLINE_SCALE}")
if(_morvat_scale_text STREQUAL "")
    set(_morvat_scale_text 1)
endif()

# Every reader counts in whole numbers (CMake can do nothing else), so that all give the same
# deadline: the scale is taken in millionths, rounded up past the sixth decimal.
set(_morvat_scale_whole 0)
set(_morvat_scale_millionths 0)
if(_morvat_scale_text MATCHES "^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$")
    string(FIND "${_morvat_scale_text}" "." _point)
    set(_fraction "")
    if(_point EQUAL -1)
        set(_whole "${_morvat_scale_text}")
    else()
        string(SUBSTRING "${_morvat_scale_text}" 0 ${_point} _whole)
        math(EXPR _point "${_point} + 1")
        string(SUBSTRING "${_morvat_scale_text}" ${_point} -1 _fraction)
    endif()
    # Without its leading zeros. (Not REGEX REPLACE: it tries "^" again after each replacement,
    # so that it would take the zeros of "0100" after the first one as leading too.)
    string(REGEX MATCH "[1-9][0-9]*$" _whole "${_whole}")
    # More than four digits are too many whatever they are (and enough of them would overflow).
    string(LENGTH "${_whole}" _length)
    if(_length LESS_EQUAL 4)
        math(EXPR _morvat_scale_whole "0${_whole}")
        string(SUBSTRING "${_fraction}000000" 0 6 _six)
        math(EXPR _morvat_scale_millionths "${_six}")
        string(LENGTH "${_fraction}" _length)
        if(_length GREATER 6)
            string(SUBSTRING "${_fraction}" 6 -1 _beyond)
            if(_beyond MATCHES "[1-9]")
                math(EXPR _morvat_scale_millionths "${_morvat_scale_millionths} + 1")
            endif()
        endif()
    endif()
endif()
math(EXPR _in_millionths "${_morvat_scale_whole} * 1000000 + ${_morvat_scale_millionths}")
if(_in_millionths EQUAL 0 OR _in_millionths GREATER 1000000000)
    message(FATAL_ERROR "MORVAT_E2E_DEADLINE_SCALE must be a positive number of at most 1000, "
                        "such as 2 or 1.5, not \"${_morvat_scale_text}\"")
endif()

function(morvat_deadline_seconds out seconds)
    math(EXPR scaled "${seconds} * ${_morvat_scale_whole}
                      + (${seconds} * ${_morvat_scale_millionths} + 999999) / 1000000")
    set(${out} ${scaled} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    morvat_deadline_seconds(scaled ${SECONDS})
    message("${scaled}")
elseif(NOT _morvat_scale_text STREQUAL "1")
    message(STATUS "Test deadlines and CTest's limits scaled by ${_morvat_scale_text} "
                   "(MORVAT_E2E_DEADLINE_SCALE)")
endif()
