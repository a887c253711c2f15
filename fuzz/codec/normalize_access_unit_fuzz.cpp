// normalizeAccessUnit on arbitrary bytes: it must answer with a designed text
// or a canonical unit, never crash. For Annex-B input the canonical unit is a
// fixed point of the parser (length-prefixed NAL units may hide start codes,
// which a second pass would split).

#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "video/access_unit_normalizer.h"

namespace {

// Every refusal text tryNormalizeAccessUnit may give; an error string outside this set counts as a
// crash and aborts the run.
const std::set<std::string>& designedTexts() {
  static const std::set<std::string> texts = {"Invalid H264 access unit length",
                                              "Truncated H264 NAL length",
                                              "Invalid H264 NAL length",
                                              "Missing Annex-B prefix",
                                              "Invalid H264 NAL",
                                              "Unsupported H264 NAL type",
                                              "Invalid H264 slice type",
                                              "Invalid H264 Exp-Golomb",
                                              "Truncated H264 slice header",
                                              "Normalized H264 exceeds frame limit"};
  return texts;
}

// Needs a four-byte start code and at least one byte after it, so an accepted unit always carries
// a NAL header byte behind its prefix.
bool startsWithStartCode(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 5 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaro::remote;
  H264AccessUnit unit;
  std::string error;
  // A refusal is a valid outcome, but only with one of the designed texts.
  if (!tryNormalizeAccessUnit(std::span<const std::uint8_t>(data, size), unit, error)) {
    if (designedTexts().count(error) == 0) std::abort();
    return 0;
  }
  // Invariants of a canonical unit: within kMaxAccessUnitBytes, four-byte prefix, no trailing zero
  // byte, ptsNs untouched, idr and B-slice flags only with a picture, parameter sets no longer
  // than the unit.
  if (unit.bytes.size() > kMaxAccessUnitBytes || !startsWithStartCode(unit.bytes) ||
      unit.bytes.back() == 0 || unit.ptsNs != 0 || (unit.idr && !unit.hasPicture) ||
      (unit.hasBSlice && !unit.hasPicture) || unit.parameterSets.size() > unit.bytes.size()) {
    std::abort();
  }
  // Input with a three-byte prefix also counts as Annex-B; its canonical form must already start
  // with four bytes, as checked above.
  const bool annexB = (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
                      (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
  if (!annexB) return 0;
  H264AccessUnit again;
  // The second pass must accept the canonical bytes and reproduce bytes, parameter sets and every
  // flag exactly; ptsNs is not compared here.
  if (!tryNormalizeAccessUnit(unit.bytes, again, error) || again.bytes != unit.bytes ||
      again.parameterSets != unit.parameterSets || again.idr != unit.idr ||
      again.hasPicture != unit.hasPicture || again.hasBSlice != unit.hasBSlice) {
    std::abort();
  }
  return 0;
}
