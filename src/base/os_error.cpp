/*
 * Joins the system category's message for the number with the number itself.
 */
#include "base/os_error.hpp"

#include <system_error>

namespace morvat {

std::string describe_os_error(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

}  // namespace morvat
