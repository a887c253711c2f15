// The update feed's XML through expat. Only the elements and attributes the updater uses
// are read; a document type declaration (and so any entity of one) is refused outright.
#include <expat.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

#include "updates/appcast.h"

namespace lumaro::remote {

namespace {

// Lets unique_ptr free the expat parser on every path out of parseAppcast.
struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// State shared by the expat callbacks through the user data pointer. inItem is true between an
// item's start and end tags, and element holds the name of the child whose text is being gathered
// into text, or is empty when none is.
struct FeedReader {
  XML_Parser parser = nullptr;
  std::vector<AppcastItem> items;
  bool inItem = false;
  std::string element;  // the item's child whose text is being read
  std::string text;
  bool failed = false;

  // XML_StopParser without resuming makes XML_Parse return an error. failed is also set, so
  // parseAppcast refuses the feed either way.
  void fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

// Expat passes attributes as name, value pairs ending in a null name. Since the parser is made
// without namespace processing, names arrive as written, prefix included ("sparkle:os"). A missing
// attribute gives an empty string.
std::string attribute(const XML_Char** attributes, std::string_view name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (name == attributes[i]) return attributes[i + 1];
  }
  return {};
}

void XMLCALL onStart(void* context, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<FeedReader*>(context);
  const std::string_view element(name);
  // Each item start appends a fresh record, so items.back() is always the item being read.
  // Elements outside an item are ignored.
  if (element == "item") {
    reader.inItem = true;
    reader.items.emplace_back();
    return;
  }
  if (!reader.inItem) return;
  AppcastItem& item = reader.items.back();
  if (element == "enclosure") {
    item.url = attribute(attributes, "url");
    item.edSignature = attribute(attributes, "sparkle:edSignature");
    item.os = attribute(attributes, "sparkle:os");
    // A non-empty sparkle:version on the enclosure overwrites the item's version. Because onEnd
    // keeps a version already set, the enclosure's version wins whichever of the two comes first.
    if (const std::string version = attribute(attributes, "sparkle:version"); !version.empty()) {
      item.version = version;
    }
    const std::string length = attribute(attributes, "length");
    const auto [end, error] =
        std::from_chars(length.data(), length.data() + length.size(), item.length);
    // An empty, non-decimal ("12x") or out-of-range length fails the whole feed, not just this
    // item.
    if (length.empty() || error != std::errc() || end != length.data() + length.size()) {
      reader.fail();
    }
    return;
  }
  if (element == "sparkle:version" || element == "sparkle:shortVersionString" ||
      element == "sparkle:releaseNotesLink") {
    reader.element = element;
    // The text is cleared at each child's start, so text from an earlier child does not carry
    // over.
    reader.text.clear();
  }
}

void XMLCALL onEnd(void* context, const XML_Char* name) {
  auto& reader = *static_cast<FeedReader*>(context);
  const std::string_view element(name);
  if (element == "item") {
    reader.inItem = false;
    return;
  }
  // Only the end of the child being gathered stores text; other end tags inside an item are
  // ignored.
  if (!reader.inItem || element != reader.element) return;
  AppcastItem& item = reader.items.back();
  if (element == "sparkle:version") {
    // Keeps a version already taken from the enclosure attribute.
    if (item.version.empty()) item.version = reader.text;
  } else if (element == "sparkle:shortVersionString") {
    item.shortVersion = reader.text;
  } else {
    item.releaseNotesLink = reader.text;
  }
  reader.element.clear();
}

void XMLCALL onText(void* context, const XML_Char* text, int length) {
  auto& reader = *static_cast<FeedReader*>(context);
  // Expat may deliver one element's text in several pieces, so the text is appended, not replaced.
  if (!reader.element.empty()) reader.text.append(text, static_cast<std::size_t>(length));
}

// Fires for any document type declaration, so a feed can never define entities.
void XMLCALL onDoctype(void* context, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<FeedReader*>(context)->fail();
}

}  // namespace

std::vector<AppcastItem> parseAppcast(std::string_view xml) {
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw std::runtime_error("Invalid update feed");
  FeedReader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  // The whole feed is parsed as a single, final chunk.
  const bool parsed =
      XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  if (!parsed || reader.failed) throw std::runtime_error("Invalid update feed");
  return reader.items;
}

}  // namespace lumaro::remote
