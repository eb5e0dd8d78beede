#include "app/run.hpp"

int main() { return morvat::run(); }
