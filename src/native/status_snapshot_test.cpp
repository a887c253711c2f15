#include "native/status_snapshot.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumaro::remote {
namespace {

TEST(StatusSnapshot, DefaultDocumentHasEveryMemberInOrder) {
  SnapshotContent content;
  content.deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  content.computerName = "desk";
  content.logDirectory = "/data/Logs";
  EXPECT_EQ(writeStatusSnapshot(content),
            "{\"status\":\"Starting\",\"discoveryStatus\":\"\","
            "\"deviceId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"computerName\":\"desk\","
            "\"version\":\"0.7.0\",\"logDirectory\":\"/data/Logs\",\"hostEnabled\":false,"
            "\"includeAudio\":false,\"busy\":false,\"streaming\":false,\"canControl\":false,"
            "\"audioActive\":false,\"audioStatus\":\"Audio off\","
            "\"beingRemotelyControlled\":false,\"listeningPort\":0,\"queuedImages\":0,"
            "\"controlRttMs\":0.000000,\"updateAvailable\":false,\"automaticUpdates\":false,"
            "\"updateStatus\":\"WinSparkle initializing\",\"pairing\":null,\"devices\":[]}");
}

TEST(StatusSnapshot, WritesPairingDevicesNumbersAndEscapes) {
  SnapshotContent content;
  content.status = "Connected";
  content.streaming = true;
  content.hostRole = true;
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
  EXPECT_NE(doc.find("\"devices\":[{\"id\":\"a%2\",\"name\":\"tab\\u0009here\",\"deviceId\":"
                     "\"id-a\"},{\"id\":\"b\\\\3\",\"name\":\"caf\xc3\xa9\",\"deviceId\":\"id-b\"}]}"),
            std::string::npos)
      << doc;
}

TEST(StatusSnapshot, StreamingViewerIsNotBeingControlled) {
  SnapshotContent content;
  content.streaming = true;
  content.hostRole = false;
  EXPECT_NE(writeStatusSnapshot(content).find("\"beingRemotelyControlled\":false"),
            std::string::npos);
}

TEST(StatusSnapshot, InvalidUtf8FailsTheWholeDocument) {
  SnapshotContent content;
  content.devices = {{"x", "bad\xff", "id"}};
  EXPECT_THROW(writeStatusSnapshot(content), std::exception);
}

}  // namespace
}  // namespace lumaro::remote
