/*
 * Passes the program's arguments, program name first, to morvat::run.
 */
#include <string>
#include <vector>

#include "app/run.hpp"

int main(int argc, char** argv) { return morvat::run(std::vector<std::string>(argv, argv + argc)); }
