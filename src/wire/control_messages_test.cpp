/*
 * Tests the Hello, PairingProof and consent writers and readers against exact document text and
 * exact error messages. The tables pair each call with the error text errorOf should report, so a
 * change in wording fails here. Writers and readers are also chained, which checks that the
 * written documents are accepted by the readers.
 */
#include "wire/control_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/error_of.h"
#include "wire/json_reader.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

using testing::errorOf;
// The text the tables expect from errorOf when a call raises nothing.
constexpr const char* kNoError = "(no error)";

// The bits as the Hello and consent messages carry them.
static_assert(kCapabilityView == 1 && kCapabilityControl == 2 && kCapabilityViewAndControl == 3);

TEST(HelloWriter, DocumentStart) {
  // The quotes in the name come out escaped, while the two UTF-8 bytes pass through unchanged. The
  // document ends after the number, with no closing brace.
  EXPECT_EQ(beginHelloDocument("0f8e-id", "Caf\xC3\xA9 \"PC\"", kCapabilityViewAndControl),
            "{\"deviceId\":\"0f8e-id\",\"name\":\"Caf\xC3\xA9 \\\"PC\\\"\",\"capabilities\":3");
  const JsonValue hello =
      parseJson(beginHelloDocument("id", "name\twith tab", kCapabilityView) + ",\"extra\":[]}");
  const HelloIdentity identity = readHelloIdentity(hello);
  EXPECT_EQ(identity.deviceId, "id");
  EXPECT_EQ(identity.name, "name\twith tab");
  EXPECT_EQ(identity.capabilities, kCapabilityView);
}

TEST(HelloWriter, RefusesBadTextsAndCapabilities) {
  const std::string utf8Error = "Invalid Hello UTF-8 text";
  const std::string capabilityError = "Invalid Hello capabilities";
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string error;
  };
  const Case cases[] = {
      {"empty text", [] { helloText("", 10); }, utf8Error},
      {"too long", [] { helloText(std::string(257, 'a'), 256); }, utf8Error},
      {"exactly the limit", [] { helloText(std::string(256, 'a'), 256); }, kNoError},
      {"invalid UTF-8", [] { helloText("ab\xC3", 256); }, utf8Error},
      {"surrogate", [] { helloText("\xED\xA0\x80", 256); }, utf8Error},
      {"empty deviceId", [] { beginHelloDocument("", "n", 1); }, utf8Error},
      {"name of 1025 bytes", [] { beginHelloDocument("d", std::string(1025, 'n'), 1); }, utf8Error},
      {"capabilities 0", [] { helloCapabilities(0); }, capabilityError},
      {"capabilities 2", [] { helloCapabilities(2); }, capabilityError},
      {"capabilities 4", [] { helloCapabilities(4); }, capabilityError},
      {"capabilities 7", [] { beginHelloDocument("d", "n", 7); }, capabilityError},
      {"capabilities 1", [] { helloCapabilities(1); }, kNoError},
      {"capabilities 3", [] { helloCapabilities(3); }, kNoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.write), c.error);
  }
}

TEST(HelloReader, Table) {
  const std::string schema = "Invalid JSON value/schema";
  const std::string identity = "Invalid Hello identity";
  const std::string view = "View capability is required";
  const std::string longId(256, 'i');
  const std::string longName(1024, 'n');
  struct Case {
    std::string document;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {R"({"deviceId":"d","name":"n","capabilities":1})", kNoError},
      {R"({"deviceId":"d","name":"n","capabilities":3,"other":{"x":1}})", kNoError},
      {R"({"deviceId":")" + longId + R"(","name":")" + longName + R"(","capabilities":3})",
       kNoError},
      {R"({"deviceId":")" + longId + R"(i","name":"n","capabilities":3})", schema},
      {R"({"deviceId":"d","name":")" + longName + R"(n","capabilities":3})", schema},
      {R"({"deviceId":"d","name":"n","capabilities":2})", view},
      {R"({"deviceId":"d","name":"n","capabilities":0})", view},
      {R"({"deviceId":"d","name":"n","capabilities":4})", schema},
      {R"({"deviceId":"d","name":"n","capabilities":1.0})", schema},
      {R"({"deviceId":"d","name":"n","capabilities":"1"})", schema},
      {R"({"deviceId":"d","name":"n"})", schema},
      {R"({"deviceId":"","name":"n","capabilities":1})", identity},
      {R"({"deviceId":"d","name":"","capabilities":1})", identity},
      {R"({"deviceId":"d\u0000x","name":"n","capabilities":1})", identity},
      {R"({"deviceId":"d","name":"\u0000","capabilities":1})", identity},
      {R"({"deviceId":7,"name":"n","capabilities":1})", schema},
      {R"({"name":"n","capabilities":1})", schema},
      {R"(["deviceId"])", schema},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 60));
    const JsonValue hello = parseJson(c.document);
    EXPECT_EQ(errorOf([&] { readHelloIdentity(hello); }), c.error);
  }
}

TEST(ConsentAndPairingMessages, WriteThenRead) {
  EXPECT_EQ(pairingProofPayload(true), R"({"accepted":true})");
  EXPECT_EQ(pairingProofPayload(false), R"({"accepted":false})");
  EXPECT_TRUE(readPairingProof(parseJson(pairingProofPayload(true))));
  EXPECT_FALSE(readPairingProof(parseJson(pairingProofPayload(false))));
  EXPECT_EQ(errorOf([] { readPairingProof(parseJson(R"({"accepted":1})")); }),
            "Invalid JSON value/schema");

  EXPECT_EQ(consentRequestPayload(kCapabilityViewAndControl), R"({"capabilities":3})");
  EXPECT_EQ(readCapabilities(parseJson(consentRequestPayload(kCapabilityViewAndControl))),
            kCapabilityViewAndControl);

  // The largest 64-bit epoch is written in full decimal and read back unchanged.
  EXPECT_EQ(consentResultPayload(kCapabilityViewAndControl, 18446744073709551615u),
            R"({"capabilities":3,"epoch":18446744073709551615})");
  const ConsentResult result = readConsentResult(
      parseJson(consentResultPayload(kCapabilityViewAndControl, 18446744073709551615u)));
  EXPECT_EQ(result.granted, kCapabilityViewAndControl);
  EXPECT_EQ(result.epoch, 18446744073709551615u);
  EXPECT_EQ(errorOf([] { readConsentResult(parseJson(R"({"capabilities":1,"epoch":-1})")); }),
            "Invalid JSON value/schema");
  // The consent reader shares readCapabilities, so capabilities 2 fails on the view bit here too.
  EXPECT_EQ(errorOf([] { readConsentResult(parseJson(R"({"capabilities":2,"epoch":1})")); }),
            "View capability is required");
}

}  // namespace
}  // namespace lumaro::remote::wire
