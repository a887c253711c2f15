/*
 * Checks the exact text writeStatusSnapshot produces: the default document's member order,
 * escaping and extreme integers, that beingRemotelyControlled is true only for a streaming Host,
 * and that controlRttMs stays a point-decimal JSON number under a comma locale and for non-finite
 * input. It also checks that invalid UTF-8 anywhere fails the whole call. Each test builds a
 * SnapshotContent directly, so no service or instance is involved.
 */
#include "native/status_snapshot.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "wire/json_reader.h"
#include "wire/json_value.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace lumaro::remote {
namespace {

// The string is compared whole, so reordering, renaming or adding any member fails this test.
TEST(StatusSnapshot, DefaultDocumentHasEveryMemberInOrder) {
  SnapshotContent content;
  content.deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  content.computerName = "desk";
  content.logDirectory = "/data/Logs";
  EXPECT_EQ(writeStatusSnapshot(content),
            "{\"status\":\"Starting\",\"discoveryStatus\":\"\","
            "\"deviceId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"computerName\":\"desk\","
            "\"version\":\"0.7.0\",\"logDirectory\":\"/data/Logs\",\"hostEnabled\":false,"
            "\"includeAudio\":false,\"lowLatency\":false,\"busy\":false,\"streaming\":false,"
            "\"canControl\":false,\"audioActive\":false,\"audioStatus\":\"Audio off\","
            "\"beingRemotelyControlled\":false,\"listeningPort\":0,\"queuedImages\":0,"
            "\"controlRttMs\":0.000000,\"updateAvailable\":false,\"automaticUpdates\":false,"
            "\"updateStatus\":\"WinSparkle initializing\",\"pairing\":null,\"devices\":[]}");
}

TEST(StatusSnapshot, WritesPairingDevicesNumbersAndEscapes) {
  SnapshotContent content;
  content.status = "Connected";
  content.streaming = true;
  content.role = SessionRole::Host;
  // The maximum uint16 and uint64 values show that both integers are written in full by to_string.
  content.listeningPort = 65535;
  content.queuedImages = 18446744073709551615ull;
  content.controlRttMs = 50.0;
  content.pairing = SnapshotPairing{"r1", "Desk \"A\"", "123456", true};
  content.devices = {{"a%2", "tab\there", "id-a"}, {"b\\3", "caf\xc3\xa9", "id-b"}};
  const std::string doc = writeStatusSnapshot(content);
  EXPECT_NE(doc.find("\"beingRemotelyControlled\":true,\"listeningPort\":65535,"
                     "\"queuedImages\":18446744073709551615,\"controlRttMs\":50.000000,"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"pairing\":{\"requestId\":\"r1\",\"peerName\":\"Desk \\\"A\\\"\","
                     "\"code\":\"123456\",\"identityChanged\":true},"),
            std::string::npos)
      << doc;
  EXPECT_NE(
      doc.find("\"devices\":[{\"id\":\"a%2\",\"name\":\"tab\\u0009here\",\"deviceId\":"
               "\"id-a\"},{\"id\":\"b\\\\3\",\"name\":\"caf\xc3\xa9\",\"deviceId\":\"id-b\"}]}"),
      std::string::npos)
      << doc;
}

// Streaming alone is not enough: beingRemotelyControlled also needs the Host role.
TEST(StatusSnapshot, StreamingViewerIsNotBeingControlled) {
  SnapshotContent content;
  content.streaming = true;
  content.role = SessionRole::Viewer;
  EXPECT_NE(writeStatusSnapshot(content).find("\"beingRemotelyControlled\":false"),
            std::string::npos);
}

// A numeric locale whose decimal point is a comma, active on this thread only, the way
// a desktop program that called setlocale(LC_ALL, "") in a German or French session
// runs the library. Built from a four-line definition so no installed locale is needed.
class CommaDecimalLocale {
 public:
  // Compiles the definition with localedef into root_/comma, points LOCPATH at root_ so newlocale
  // can find it by name, and installs it on this thread only with uselocale. If any step fails,
  // locale_ stays null, active() returns false, and the test skips.
  CommaDecimalLocale() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "lumaro-locale-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a mutable std::string.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::ofstream(root_ / "comma.def") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\n"
                                          "thousands_sep \"<U002E>\"\ngrouping 3;3\n"
                                          "END LC_NUMERIC\n";
    // -c: the definition names only LC_NUMERIC; localedef warns about the rest.
    const std::string command = "localedef -c -i '" + (root_ / "comma.def").string() + "' '" +
                                (root_ / "comma").string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    // The old value is kept so the destructor can restore LOCPATH, or unset it if there was none.
    if (const char* old = std::getenv("LOCPATH")) oldLocPath_ = old;
    ::setenv("LOCPATH", root_.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // glibc keeps the parsed LOCPATH list of a loaded locale for the life of the process.
    __lsan_disable();
#endif
    locale_ = ::newlocale(LC_NUMERIC_MASK, "comma", static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    // uselocale returns the thread's previous locale, which the destructor puts back.
    if (locale_ != nullptr) previous_ = ::uselocale(locale_);
  }
  // Puts back the previous thread locale before freeing the comma one, so the thread is never left
  // using a freed locale object.
  ~CommaDecimalLocale() {
    if (locale_ != nullptr) {
      ::uselocale(previous_);
      ::freelocale(locale_);
    }
    if (oldLocPath_) {
      ::setenv("LOCPATH", oldLocPath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  bool active() const { return locale_ != nullptr; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> oldLocPath_;
  locale_t locale_ = nullptr;
  locale_t previous_ = nullptr;
};

TEST(StatusSnapshot, RoundTripTimeKeepsItsPointUnderACommaLocale) {
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "localedef could not build a test locale";
  char probe[32];
  // snprintf follows the thread's LC_NUMERIC, so the result "0,500000" proves the comma locale is
  // active before to_chars output is judged.
  std::snprintf(probe, sizeof probe, "%f", 0.5);
  ASSERT_STREQ(probe, "0,500000") << "the test locale is not in effect";

  struct Case {
    double rtt;
    const char* text;
  };
  // The six-digit fixed format pads 1234.56789 to 1234.567890 and writes 0 as 0.000000, with a
  // point each time.
  const Case cases[] = {{50.0, "50.000000"}, {0.0, "0.000000"}, {1234.56789, "1234.567890"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SnapshotContent content;
    content.controlRttMs = c.rtt;
    const std::string doc = writeStatusSnapshot(content);
    EXPECT_NE(doc.find(std::string(",\"controlRttMs\":") + c.text + ",\"updateAvailable\":"),
              std::string::npos)
        << doc;
  }
}

// Whatever the round-trip time holds, the document stays JSON: "%f" of a NaN or an
// infinity would write nan or inf.
TEST(StatusSnapshot, RoundTripTimeIsAlwaysAJsonNumber) {
  struct Case {
    double rtt;
    const char* text;
  };
  // NaN of either sign and both infinities become 0.000000. denorm_min rounds to zero at six
  // decimals, and 1e20 prints all 21 integer digits instead of an exponent.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "0.000000"},
      {-std::numeric_limits<double>::quiet_NaN(), "0.000000"},
      {std::numeric_limits<double>::infinity(), "0.000000"},
      {-std::numeric_limits<double>::infinity(), "0.000000"},
      {std::numeric_limits<double>::denorm_min(), "0.000000"},
      {-2.5, "-2.500000"},
      {0.125, "0.125000"},
      {1e20, "100000000000000000000.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SnapshotContent content;
    content.controlRttMs = c.rtt;
    const std::string doc = writeStatusSnapshot(content);
    EXPECT_NE(doc.find(std::string(",\"controlRttMs\":") + c.text + ",\"updateAvailable\":"),
              std::string::npos)
        << doc;
    // Parsing confirms the whole document is valid JSON and that the member is a number, not a
    // word such as nan.
    const wire::JsonValue parsed = wire::parseJson(doc);
    EXPECT_EQ(parsed.member("controlRttMs").kind, wire::JsonValue::Kind::Number);
  }
  SnapshotContent largest;
  // DBL_MAX in fixed notation has 309 integer digits; with the point and six decimals that is 316
  // characters, which fits the 512-byte buffer.
  largest.controlRttMs = std::numeric_limits<double>::max();
  EXPECT_EQ(wire::parseJson(writeStatusSnapshot(largest)).member("controlRttMs").kind,
            wire::JsonValue::Kind::Number);
}

TEST(StatusSnapshot, InvalidUtf8FailsTheWholeDocument) {
  SnapshotContent content;
  // The byte 0xff never occurs in UTF-8, so the JSON writer throws and no partial document is
  // returned.
  content.devices = {{"x", "bad\xff", "id"}};
  EXPECT_THROW(writeStatusSnapshot(content), std::exception);
}

}  // namespace
}  // namespace lumaro::remote
