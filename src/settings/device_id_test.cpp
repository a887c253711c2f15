/*
 * Pins down the identifier text: a table of accepted and rejected strings, exact output for fixed
 * byte patterns, and 200 generated identifiers.
 */
#include "settings/device_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumaro::remote {
namespace {

TEST(DeviceIdTest, ValidatesTheLowerCaseUuidForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"00000000-0000-0000-0000-000000000001", true},
      {"00000000-0000-0000-0000-000000000000", false},    // all zero
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},    // upper case
      {"0f8fad5b-d9cb-469f-a165-70867728950E", false},    // one upper-case letter
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},  // braces
      {"0f8fad5bd9cb469fa16570867728950e", false},        // no dashes
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},     // 35 characters
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},   // 37 characters
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},    // wrong separator
      {"0f8fad5b-d9cb-469f-a16-570867728950e", false},    // dash moved
      {"0f8fad5g-d9cb-469f-a165-70867728950e", false},    // not hex
      {"0f8fad5b-d9cb-469f-a165-70867728950 ", false},    // space
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidDeviceId(c.text), c.valid);
  }
}

TEST(DeviceIdTest, FormatsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  // With all bytes 0xFF, byte 6 becomes 0x4F and byte 8 becomes 0xBF, the only places the output
  // departs from all f.
  EXPECT_EQ(formatVersion4DeviceId(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // With all bytes zero, byte 6 becomes 0x40 and byte 8 becomes 0x80, which are the only non-zero
  // digits.
  EXPECT_EQ(formatVersion4DeviceId({}), "00000000-0000-4000-8000-000000000000");
  // Byte 6, 0xcd, keeps its low nibble under the 4 (4d), and byte 8, 0x01, gains the variant bit
  // (0x81), giving the groups 4def and 8123.
  EXPECT_EQ(formatVersion4DeviceId({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                                    0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}),
            "01234567-89ab-4def-8123-456789abcdef");
}

TEST(DeviceIdTest, GeneratedIdentifiersAreValidVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = generateDeviceId();
    ASSERT_TRUE(isValidDeviceId(id)) << id;
    // Index 14 is the first digit of byte 6, the version nibble. Index 19 is the first digit of
    // byte 8, whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace lumaro::remote
