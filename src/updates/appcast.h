#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaro::remote {

// One <item> of the update feed, with its <enclosure>.
struct AppcastItem {
  std::string version;           // sparkle:version (the item's or the enclosure's)
  std::string shortVersion;      // sparkle:shortVersionString, for people
  std::string releaseNotesLink;  // sparkle:releaseNotesLink
  std::string url;               // enclosure url
  std::uint64_t length = 0;      // enclosure length in bytes
  std::string edSignature;       // enclosure sparkle:edSignature, Base64
  std::string os;                // enclosure sparkle:os
};

// Parses the feed (RSS 2.0 with the sparkle: attributes). Raises std::runtime_error
// "Invalid update feed" for text that is not well-formed XML, declares a document type,
// or has an item whose enclosure length is not a decimal number.
std::vector<AppcastItem> parseAppcast(std::string_view xml);

// Dotted numeric versions: -1, 0 or 1 as a is older, the same or newer than b; missing
// parts count as 0 ("1.2" == "1.2.0"). Nothing when either is not digits and dots.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// The newest item for Linux ("linux") that is newer than current, is not skipped, and has
// an HTTPS url, a length and a signature; nothing when there is none.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                        std::string_view current, std::string_view skipped);

}  // namespace lumaro::remote
