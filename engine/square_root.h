// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole square root the engine's measurements take: exact integer arithmetic, the same
// answer in every build.
#pragma once

#include <cstdint>

namespace kalvento::engine {

// floor(sqrt(value)).
constexpr uint64_t SquareRoot(uint64_t value) {
  uint64_t root = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return root;
}

}  // namespace kalvento::engine
