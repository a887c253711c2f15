/*
 * Turns one H.264 access unit, given either with Annex-B start codes or with 4-byte big-endian
 * lengths, into canonical Annex-B bytes inside an H264AccessUnit. The format is picked once from
 * the first bytes, and the matching parser splits the input into NALs and hands each to a
 * Normalizer. The Normalizer copies each NAL behind a 4-byte start code, collects SPS and PPS, and
 * sets the IDR, picture and B-slice flags by reading the first two Exp-Golomb fields of each slice
 * header. Every error is a ParseFailure carrying fixed text, which tryNormalizeAccessUnit catches
 * and turns into a false return.
 */
#include "video/access_unit_normalizer.h"

#include <cstring>
#include <stdexcept>

namespace lumaro::remote {
namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
// Enough bits for first_mb_in_slice and slice_type in any legal stream.
constexpr std::size_t kSliceHeaderBytes = 32;

// Raised inside the parser only; tryNormalizeAccessUnit turns it into a text.
struct ParseFailure {
  // Points at a string literal, which has static storage, so the text stays valid after the stack
  // unwinds.
  const char* text;
};

// Reads bits most-significant first from a bounded buffer and throws instead of reading past the
// end.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

  unsigned bit() {
    if (position_ >= bits_) throw ParseFailure{"Truncated H264 slice header"};
    // Bit position 9, for example, is byte 1 shifted right by 6.
    const unsigned value = (data_[position_ / 8] >> (7 - position_ % 8)) & 1U;
    ++position_;
    return value;
  }

  std::uint64_t unsignedExpGolomb() {
    unsigned zeros = 0;
    while (bit() == 0) {
      // Stops at 30 leading zeros, so the shift below fits and the largest value is 2^31 - 2.
      if (++zeros > 30) throw ParseFailure{"Invalid H264 Exp-Golomb"};
    }
    std::uint64_t suffix = 0;
    for (unsigned i = 0; i < zeros; ++i) suffix = (suffix << 1) | bit();
    // Bits 00110 give zeros 2 and suffix 2, so the value is 3 + 2 = 5.
    return (std::uint64_t{1} << zeros) - 1 + suffix;
  }

 private:
  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t position_ = 0;
};

// Reads slice_type from the start of a coded slice, skipping emulation
// prevention bytes so the Exp-Golomb codes see the real bits.
std::uint64_t sliceType(std::span<const std::uint8_t> nal) {
  // 32 bytes, which is 256 bits, is read regardless of the NAL's length, so a long slice never
  // costs more than this copy.
  std::uint8_t header[kSliceHeaderBytes];
  std::size_t count = 0;
  for (std::size_t i = 1; i < nal.size() && count < kSliceHeaderBytes; ++i) {
    // The check starts at index 3 so the header byte at index 0 is never one of the two zeros. In
    // 41 00 00 03 01 the 03 at index 3 is dropped.
    if (i >= 3 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) continue;
    header[count++] = nal[i];
  }
  BitReader reader(header, count);
  reader.unsignedExpGolomb();  // first_mb_in_slice
  return reader.unsignedExpGolomb();
}

class Normalizer {
 public:
  // Holds a reference, so the unit must outlive the Normalizer.
  explicit Normalizer(H264AccessUnit& unit) : unit_(unit) {}

  void add(std::span<const std::uint8_t> nal) {
    if (nal.empty() || (nal[0] & 0x80) != 0) throw ParseFailure{"Invalid H264 NAL"};
    const unsigned type = nal[0] & 0x1F;
    // Rejects types 0 and 24..31.
    if (type < 1 || type > 23) throw ParseFailure{"Unsupported H264 NAL type"};
    // A NAL never ends in a zero byte; dropping them keeps the canonical form
    // stable when it is parsed again (the header byte is non-zero, so the NAL
    // cannot become empty).
    while (nal.back() == 0) nal = nal.first(nal.size() - 1);

    append(unit_.bytes, nal);
    if (type == 7 || type == 8) {
      append(unit_.parameterSets, nal);
      (type == 7 ? spsSeen_ : ppsSeen_) = true;
    }
    if (type == 5) unit_.idr = true;
    if (type == 1 || type == 5) {
      // Reads the slice type only after the NAL is appended, so a failure here still leaves
      // partial bytes in the unit.
      const std::uint64_t slice = sliceType(nal);
      if (slice > 9) throw ParseFailure{"Invalid H264 slice type"};
      unit_.hasPicture = true;
      // Types 5..9 repeat 0..4, so 1 and 6 are the B slices.
      if (slice % 5 == 1) unit_.hasBSlice = true;
    }
  }

  void finish() {
    if (unit_.bytes.size() > kMaxAccessUnitBytes) {
      throw ParseFailure{"Normalized H264 exceeds frame limit"};
    }
    // A lone SPS or a lone PPS leaves parameterSets empty.
    if (!spsSeen_ || !ppsSeen_) unit_.parameterSets.clear();
  }

 private:
  static void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), nal.begin(), nal.end());
  }

  H264AccessUnit& unit_;
  bool spsSeen_ = false;
  bool ppsSeen_ = false;
};

// Any input that opens with these bytes is taken as Annex-B, even a length-prefixed one whose
// first length is 1.
bool isAnnexB(std::span<const std::uint8_t> d) {
  if (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) return true;
  return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}

void parseLengthPrefixed(std::span<const std::uint8_t> d, Normalizer& normalizer) {
  std::size_t pos = 0;
  while (pos < d.size()) {
    // Also catches the case where 1 to 3 bytes are left after the last NAL.
    if (d.size() - pos < 4) throw ParseFailure{"Truncated H264 NAL length"};
    const std::uint32_t length = (std::uint32_t{d[pos]} << 24) | (std::uint32_t{d[pos + 1]} << 16) |
                                 (std::uint32_t{d[pos + 2]} << 8) | std::uint32_t{d[pos + 3]};
    pos += 4;
    // Rejects a zero length, and any length past the end of the data.
    if (length == 0 || length > d.size() - pos) throw ParseFailure{"Invalid H264 NAL length"};
    normalizer.add(d.subspan(pos, length));
    pos += length;
  }
}

// Position of the earliest start code (3- or 4-byte) at or after `from`, or
// d.size() when there is none.
std::size_t nextStartCode(std::span<const std::uint8_t> d, std::size_t from) {
  // Starting at from + 2 keeps i - 2 at or after from, so a code is never found inside the prefix
  // that was just consumed.
  std::size_t i = from + 2;
  while (i < d.size()) {
    const void* hit = std::memchr(d.data() + i, 1, d.size() - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d.data());
    if (d[i - 1] == 0 && d[i - 2] == 0) {
      const std::size_t code = i - 2;
      // Includes a preceding zero only when it lies after from, which makes 00 00 00 01 count as
      // one 4-byte code. When code equals from, the NAL is empty.
      return (code > from && d[code - 1] == 0) ? code - 1 : code;
    }
    ++i;
  }
  return d.size();
}

void parseAnnexB(std::span<const std::uint8_t> d, Normalizer& normalizer) {
  std::size_t pos = 0;
  while (pos < d.size()) {
    const std::size_t left = d.size() - pos;
    std::size_t prefix = 0;
    // The 3-byte form is tried first. For 00 00 00 01, d[pos + 2] is 0, so the 4-byte branch takes
    // it.
    if (left >= 3 && d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 1) {
      prefix = 3;
    } else if (left >= 4 && d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 0 && d[pos + 3] == 1) {
      prefix = 4;
    } else {
      throw ParseFailure{"Missing Annex-B prefix"};
    }
    const std::size_t begin = pos + prefix;
    const std::size_t next = nextStartCode(d, begin);
    std::size_t end = next;
    while (end > begin && d[end - 1] == 0) --end;
    normalizer.add(d.subspan(begin, end - begin));
    // Lands on the next prefix, or on d.size() at the end.
    pos = next;
  }
}

}  // namespace

bool tryNormalizeAccessUnit(std::span<const std::uint8_t> data, H264AccessUnit& unit,
                            std::string& error) {
  // Clears fields left over from earlier use of the same unit.
  unit = H264AccessUnit{};
  try {
    // This limits the input only. The canonical output can still grow past the limit, which finish
    // checks.
    if (data.empty() || data.size() > kMaxAccessUnitBytes) {
      throw ParseFailure{"Invalid H264 access unit length"};
    }
    // Canonical output: every prefix becomes 4 bytes, so it grows by at most
    // one byte per 3-byte start code.
    unit.bytes.reserve(data.size() + data.size() / 4 + 4);
    Normalizer normalizer(unit);
    if (isAnnexB(data)) {
      parseAnnexB(data, normalizer);
    } else {
      parseLengthPrefixed(data, normalizer);
    }
    // Runs only after every NAL is added, because both the size check and the parameter-set rule
    // need the whole unit.
    normalizer.finish();
    return true;
  } catch (const ParseFailure& failure) {
    error = failure.text;
    return false;
  }
}

H264AccessUnit normalizeAccessUnit(std::span<const std::uint8_t> data) {
  H264AccessUnit unit;
  std::string error;
  // Carries the same text that the try form reports.
  if (!tryNormalizeAccessUnit(data, unit, error)) throw std::runtime_error(error);
  return unit;
}

}  // namespace lumaro::remote
