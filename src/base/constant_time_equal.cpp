#include "base/constant_time_equal.h"

namespace lumaro::remote::base {

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  // OR of the byte-wise XORs: zero exactly when equal. The accumulator is volatile so
  // the compiler cannot stop at the first difference.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

}  // namespace lumaro::remote::base
