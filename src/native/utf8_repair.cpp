#include "native/utf8_repair.h"

#include <cstddef>

namespace lumaro::remote {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at text[i], or 0 when it is ill-formed; then
// `skip` is the length of its maximal subpart (at least 1), which is what one
// replacement character stands for. The second byte's range rules out overlong forms,
// surrogates and values above U+10FFFF.
std::size_t sequenceAt(std::string_view text, std::size_t i, std::size_t& skip) {
  const auto lead = static_cast<unsigned char>(text[i]);
  skip = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[i + k]);
    const bool inRange = k == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    if (!inRange) return 0;
    skip = k + 1;
  }
  return length;
}

}  // namespace

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t skip = 1;
    const std::size_t length = sequenceAt(text, i, skip);
    if (length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += skip;
    }
  }
  return out;
}

}  // namespace lumaro::remote
