#pragma once

// Data generated into the build folder by morvat_pack (the page table is declared in assets.hpp).

#include "config/application_context.hpp"

namespace morvat {

// The 32 x 32 default window icon, decoded from icons/32x32.png when the program was built.
IconImage embedded_default_icon() noexcept;

}  // namespace morvat
