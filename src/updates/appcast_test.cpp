/*
 * Tests the feed parser, its refusals, version ordering and the choice of update. item and feed
 * build feed text by string concatenation, so each case controls exactly the version, os and url
 * it checks.
 */
#include "updates/appcast.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumaro::remote {
namespace {

// By default an item has an HTTPS url, length 1234 and a non-empty signature, so it passes every
// filter of newestUpdate except the os and version ones unless url is changed.
std::string item(const std::string& version, const std::string& os,
                 const std::string& url = "https://h/p/lumaro-remote_x_amd64.deb") {
  return "<item><title>v</title><sparkle:version>" + version +
         "</sparkle:version><sparkle:shortVersionString>" + version +
         "</sparkle:shortVersionString><sparkle:releaseNotesLink>https://h/notes/" + version +
         "</sparkle:releaseNotesLink><enclosure url=\"" + url +
         "\" length=\"1234\" type=\"application/octet-stream\" sparkle:os=\"" + os +
         "\" sparkle:edSignature=\"c2ln\"/></item>";
}

// Wraps the items in an XML declaration and an rss/channel pair that declares the sparkle prefix.
std::string feed(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>" +
         items + "</channel></rss>";
}

TEST(Appcast, ReadsEveryMemberOfAnItem) {
  const auto items = parseAppcast(feed(item("0.8.0", "linux")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].version, "0.8.0");
  EXPECT_EQ(items[0].shortVersion, "0.8.0");
  EXPECT_EQ(items[0].releaseNotesLink, "https://h/notes/0.8.0");
  EXPECT_EQ(items[0].url, "https://h/p/lumaro-remote_x_amd64.deb");
  EXPECT_EQ(items[0].length, 1234u);
  EXPECT_EQ(items[0].edSignature, "c2ln");
  EXPECT_EQ(items[0].os, "linux");
}

// The three inputs are an unclosed document, a document type declaration holding an internal
// entity, and an enclosure length with a trailing non-digit ("12x").
TEST(Appcast, RefusesBrokenXmlADocumentTypeAndABadLength) {
  for (const std::string& bad :
       {std::string("<rss><channel>"), std::string("<!DOCTYPE rss [<!ENTITY a \"b\">]>") + feed(""),
        feed("<item><enclosure url=\"https://h/a.deb\" length=\"12x\"/></item>")}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseAppcast(bad), std::runtime_error);
  }
}

TEST(Appcast, ComparesDottedVersions) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // For example, "0.6.99" against "0.7" differs at the second part (6 < 7), giving -1, and "1"
  // against "0.99.99" differs at the first part, giving 1.
  for (const Case& c : std::vector<Case>{{"0.7.0", "0.7.0", 0},
                                         {"0.7", "0.7.0", 0},
                                         {"0.7.1", "0.7.0", 1},
                                         {"0.10.0", "0.9.9", 1},
                                         {"0.6.99", "0.7", -1},
                                         {"1", "0.99.99", 1},
                                         {"0.7.0-beta", "0.7.0", std::nullopt},
                                         {"", "0.7.0", std::nullopt},
                                         {"0..7", "0.7.0", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.order);
  }
}

TEST(Appcast, PicksTheNewestLinuxItemNewerThanOursAndNotSkipped) {
  const auto items =
      parseAppcast(feed(item("0.9.0", "windows") + item("0.8.0", "linux") + item("0.8.5", "linux") +
                        item("0.6.0", "linux") + item("0.8.7", "linux", "http://h/plain.deb")));
  // With current 0.7.0, the windows item is dropped for its os, 0.8.7 for its plain http url and
  // 0.6.0 as older, leaving 0.8.0 and 0.8.5, of which 0.8.5 is newer.
  EXPECT_EQ(newestUpdate(items, "0.7.0", "").value_or(AppcastItem{}).version, "0.8.5");
  EXPECT_EQ(newestUpdate(items, "0.7.0", "0.8.5").value_or(AppcastItem{}).version, "0.8.0");
  // With current 0.8.5, the only newer Linux item is 0.8.7, and its plain http url rules it out.
  EXPECT_FALSE(newestUpdate(items, "0.8.5", "").has_value());
  EXPECT_FALSE(newestUpdate(items, "1.0.0", "").has_value());
}

}  // namespace
}  // namespace lumaro::remote
