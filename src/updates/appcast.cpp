/*
 * Orders dotted numeric version strings and picks, from parsed feed items, the single update this
 * Linux build should offer. versionParts splits a version into its numbers, compareVersions pads
 * the shorter list with zeros and compares them part by part, and newestUpdate filters the items
 * and keeps the newest of those left.
 */
#include "updates/appcast.h"

#include <charconv>

namespace lumaro::remote {

namespace {

// Each part between dots must be a plain unsigned decimal number that fits in 64 bits. For
// example, "0..7" yields an empty middle part, and "0.7.0-beta" leaves "-beta" unread in its last
// part, so both give nothing.
std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // When no dot is left, dot is npos and substr takes the rest of the text.
    const std::string_view part = text.substr(start, dot - start);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  const auto left = versionParts(a);
  const auto right = versionParts(b);
  if (!left || !right) return std::nullopt;
  // Missing parts count as 0, so "0.7" against "0.7.0" reaches i = 2 with x = y = 0 and answers 0.
  // Parts compare as numbers, so "0.10.0" is newer than "0.9.9" because 10 > 9.
  for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
    const std::uint64_t x = i < left->size() ? (*left)[i] : 0;
    const std::uint64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                        std::string_view current, std::string_view skipped) {
  std::optional<AppcastItem> best;
  for (const AppcastItem& item : items) {
    if (item.os != "linux" || item.url.rfind("https://", 0) != 0 || item.length == 0 ||
        item.edSignature.empty() || item.version == skipped) {
      continue;
    }
    // An item whose version cannot be parsed counts as not newer, and so does every item when
    // current cannot be parsed.
    if (compareVersions(item.version, current).value_or(0) <= 0) continue;
    // On a tie the earlier item stays, because only a strictly newer version replaces best.
    if (best && compareVersions(item.version, best->version).value_or(0) <= 0) continue;
    best = item;
  }
  return best;
}

}  // namespace lumaro::remote
