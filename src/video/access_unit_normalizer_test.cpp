/*
 * Checks the normalizer against tables of valid and malformed H.264 inputs, plus the size limit.
 * For valid cases it compares the bytes, parameter sets and flags, and checks that normalizing the
 * output again changes nothing. Every malformed case must produce its exact text through both the
 * try form and the throwing form. The size test checks that an input of exactly
 * kMaxAccessUnitBytes passes, and that going one byte over either the input or the canonical
 * output is rejected.
 */
#include "video/access_unit_normalizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumaro::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte vectors in order.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Slice headers start with first_mb_in_slice then slice_type, both ue(v):
// 0x88 = 1 0001000 is first_mb 0, slice_type 7 (I); 0x9A = 1 00110 10 is first_mb 0,
// slice_type 5 (P).
const Bytes kSps = {0x67, 0x4D, 0x40, 0x1F, 0xEC};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
// The header byte 0x65 masks to type 5 (IDR).
const Bytes kIdrSlice = {0x65, 0x88, 0x84, 0x00, 0x33};
// The header byte 0x41 masks to type 1 (non-IDR slice).
const Bytes kPSlice = {0x41, 0x9A, 0x02};

// Puts a 3-byte start code in front of the NAL.
Bytes annexB3(const Bytes& nal) { return concat({{0, 0, 1}, nal}); }
Bytes annexB4(const Bytes& nal) { return concat({{0, 0, 0, 1}, nal}); }
// Puts a 4-byte big-endian length in front of the NAL, so 5 bytes become 00 00 00 05.
Bytes lengthPrefixed(const Bytes& nal) {
  const auto n = static_cast<std::uint32_t>(nal.size());
  return concat(
      {{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)}, nal});
}

// A slice NAL whose header encodes first_mb_in_slice 0 and the given slice_type.
Bytes sliceWithType(std::uint8_t header, unsigned sliceType) {
  // Bits: "1" (first_mb 0) then ue(sliceType), then a stop bit and padding.
  std::vector<int> bits = {1};
  // ue(v) writes value + 1 in binary after width zeros. For slice_type 6 the value is 7, written
  // as 00 111, so the byte is 1 00111 1 0, which is 0x9E.
  const unsigned value = sliceType + 1;
  int width = 0;
  while ((value >> width) > 1) ++width;
  for (int i = 0; i < width; ++i) bits.push_back(0);
  for (int i = width; i >= 0; --i) bits.push_back((value >> i) & 1);
  // The stop bit makes the header look like the end of a real RBSP. It also gives sliceType 10 a
  // second byte.
  bits.push_back(1);
  while (bits.size() % 8 != 0) bits.push_back(0);
  Bytes nal = {header};
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t b = 0; b < 8; ++b) byte = std::uint8_t((byte << 1) | bits[i + b]);
    nal.push_back(byte);
  }
  return nal;
}

// Expected outcome of one valid input.
struct Valid {
  const char* name;
  Bytes input;
  Bytes bytes;
  Bytes parameterSets;
  bool idr;
  bool hasPicture;
  bool hasBSlice;
};

// Header bytes 0x01, 0x21 and 0x41 all mask to type 1. They differ only in nal_ref_idc, which the
// parser ignores.
TEST(NormalizeAccessUnit, ValidInputsBecomeCanonical) {
  const Bytes spsPpsIdr = concat({annexB3(kSps), annexB3(kPps), annexB4(kIdrSlice)});
  const Valid cases[] = {
      {"SPS PPS IDR with mixed start codes", spsPpsIdr,
       concat({annexB4(kSps), annexB4(kPps), annexB4(kIdrSlice)}),
       concat({annexB4(kSps), annexB4(kPps)}), true, true, false},
      {"length-prefixed IDR",
       {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x33},
       {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33},
       {},
       true,
       true,
       false},
      {"trailing zeros before a start code are removed",
       concat({{0, 0, 1, 0x41, 0x9A, 0, 0, 0, 0, 1}, kPSlice}),
       concat({annexB4({0x41, 0x9A}), annexB4(kPSlice)}),
       {},
       false,
       true,
       false},
      {"trailing zeros at the end are removed",
       concat({annexB4(kPSlice), {0, 0, 0}}),
       annexB4(kPSlice),
       {},
       false,
       true,
       false},
      {"SPS alone has no picture and no parameter sets",
       annexB4(kSps),
       annexB4(kSps),
       {},
       false,
       false,
       false},
      {"SPS and PPS without a slice",
       concat({annexB4(kSps), lengthPrefixed(kPps)}),
       // A length-prefixed tail after Annex-B is not a start code: one NAL holds it all.
       concat({annexB4(concat({kSps, {0, 0, 0, 4}, kPps}))}),
       {},
       false,
       false,
       false},
      {"length-prefixed SPS PPS slice",
       concat({lengthPrefixed(kSps), lengthPrefixed(kPps), lengthPrefixed(kIdrSlice)}),
       concat({annexB4(kSps), annexB4(kPps), annexB4(kIdrSlice)}),
       concat({annexB4(kSps), annexB4(kPps)}), true, true, false},
      {"slice_type 6 is a B slice",
       annexB4(sliceWithType(0x01, 6)),
       annexB4(sliceWithType(0x01, 6)),
       {},
       false,
       true,
       true},
      {"slice_type 1 is a B slice",
       annexB4(sliceWithType(0x21, 1)),
       annexB4(sliceWithType(0x21, 1)),
       {},
       false,
       true,
       true},
      {"slice_type 9 is the largest",
       annexB4(sliceWithType(0x41, 9)),
       annexB4(sliceWithType(0x41, 9)),
       {},
       false,
       true,
       false},
      {"emulation prevention byte is skipped in the slice header",
       // RBSP 00 00 01 00 00 00 A0: first_mb_in_slice with 23 leading zeros, then slice_type 1 (B);
       // both 00 00 0x runs carry an 03 on the wire.
       annexB4({0x41, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0xA0}),
       annexB4({0x41, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0xA0}),
       {},
       false,
       true,
       true},
      {"SEI and AUD are kept",
       concat({annexB4({0x09, 0xF0}), annexB4({0x06, 0x05, 0x01}), annexB4(kPSlice)}),
       concat({annexB4({0x09, 0xF0}), annexB4({0x06, 0x05, 0x01}), annexB4(kPSlice)}),
       {},
       false,
       true,
       false},
  };
  for (const Valid& c : cases) {
    SCOPED_TRACE(c.name);
    H264AccessUnit unit;
    std::string error;
    ASSERT_TRUE(tryNormalizeAccessUnit(c.input, unit, error)) << error;
    EXPECT_EQ(unit.bytes, c.bytes);
    EXPECT_EQ(unit.parameterSets, c.parameterSets);
    EXPECT_EQ(unit.idr, c.idr);
    EXPECT_EQ(unit.hasPicture, c.hasPicture);
    EXPECT_EQ(unit.hasBSlice, c.hasBSlice);
    // The parser never sets a timestamp.
    EXPECT_EQ(unit.ptsNs, 0);
    // The canonical form is a fixed point.
    const H264AccessUnit again = normalizeAccessUnit(unit.bytes);
    EXPECT_EQ(again.bytes, unit.bytes);
    EXPECT_EQ(again.parameterSets, unit.parameterSets);
  }
}

// One malformed input and the exact text it must produce.
struct Invalid {
  const char* name;
  Bytes input;
  const char* error;
};

// In "two start codes in a row" the second code starts right where the first NAL begins, which
// leaves that NAL empty. For "three bytes of length", 00 00 02 is not a start code, so the length
// path sees fewer than 4 bytes.
TEST(NormalizeAccessUnit, MalformedInputsEndWithTheirText) {
  // After first_mb_in_slice: 7 + 32 zero bits (the 03 bytes are emulation prevention).
  const Bytes expGolomb31 = {0x41, 0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x80};
  const Invalid cases[] = {
      {"empty", {}, "Invalid H264 access unit length"},
      // 00 00 00 01 reads as a start code even when meant as a length of 1.
      {"length 1 reads as a start code", {0, 0, 0, 1, 0x41}, "Truncated H264 slice header"},
      {"three bytes of length", {0, 0, 2}, "Truncated H264 NAL length"},
      {"length then a short tail", concat({lengthPrefixed(kPSlice), {0, 0}}),
       "Truncated H264 NAL length"},
      {"zero length", {0, 0, 0, 0, 0x41}, "Invalid H264 NAL length"},
      {"length beyond the data", {0, 0, 0, 9, 0x41, 0x9A}, "Invalid H264 NAL length"},
      {"start code alone", {0, 0, 0, 1}, "Invalid H264 NAL"},
      {"two start codes in a row", {0, 0, 1, 0, 0, 1, 0x41, 0x9A}, "Invalid H264 NAL"},
      {"forbidden bit", annexB4({0x80, 0x9A}), "Invalid H264 NAL"},
      {"type 0", annexB4({0x00, 0x9A}), "Unsupported H264 NAL type"},
      {"type 24", annexB4({0x18, 0x9A}), "Unsupported H264 NAL type"},
      {"type 31", lengthPrefixed({0x1F, 0x9A}), "Unsupported H264 NAL type"},
      {"slice type 10", annexB4(sliceWithType(0x41, 10)), "Invalid H264 slice type"},
      {"slice header with no bits", annexB4({0x41}), "Truncated H264 slice header"},
      {"slice header ends inside slice_type", annexB4({0x41, 0x80}), "Truncated H264 slice header"},
      {"31 leading zeros", annexB4(expGolomb31), "Invalid H264 Exp-Golomb"},
  };
  for (const Invalid& c : cases) {
    SCOPED_TRACE(c.name);
    H264AccessUnit unit;
    std::string error;
    EXPECT_FALSE(tryNormalizeAccessUnit(c.input, unit, error));
    EXPECT_EQ(error, c.error);
    // The throwing form must raise std::runtime_error with the same text.
    try {
      normalizeAccessUnit(c.input);
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(NormalizeAccessUnit, SizeLimits) {
  // Exactly the limit is accepted; one byte more is not.
  Bytes big = annexB4(kPSlice);
  // Pads the P slice with nonzero bytes, so no trailing zero is stripped and the output size
  // equals the input size.
  big.resize(kMaxAccessUnitBytes, 0x11);
  EXPECT_EQ(normalizeAccessUnit(big).bytes.size(), kMaxAccessUnitBytes);
  big.push_back(0x11);
  // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
  // exception.
  EXPECT_THROW(
      {
        try {
          normalizeAccessUnit(big);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Invalid H264 access unit length");
          throw;
        }
      },
      std::runtime_error);

  // Each 3-byte start code grows by one byte: an input of exactly the limit
  // with two of them no longer fits once canonical.
  Bytes grown = {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x06};
  // The AUD and SEI prefixes each gain one byte, so the output is the limit plus 2.
  grown.resize(kMaxAccessUnitBytes, 0x11);
  H264AccessUnit unit;
  std::string error;
  EXPECT_FALSE(tryNormalizeAccessUnit(grown, unit, error));
  EXPECT_EQ(error, "Normalized H264 exceeds frame limit");
}

}  // namespace
}  // namespace lumaro::remote
