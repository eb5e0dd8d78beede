#pragma once

#include <string>

namespace morvat {

// How an operating-system error is described to the user: the system's message, " (os error ",
// the error number and ")", for example "No such file or directory (os error 2)". Any thread.
std::string describe_os_error(int error_number);

}  // namespace morvat
