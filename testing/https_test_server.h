#pragma once

// A local HTTPS server (testing/https_test_server.py) with a test certificate authority
// made for it: the tests give the client the authority's file and the port through the
// client's configuration. Lines "REQUEST ..." tell what arrived.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_directory.h"

namespace lumaro::remote::testing {

class HttpsTestServer {
 public:
  // mode: how POSTs are answered (see the script); root: the folder GETs are served
  // from (empty: none); prefix: words put before the program, e.g. "ip netns exec devA".
  explicit HttpsTestServer(const std::string& mode, const std::filesystem::path& root = {},
                           const std::vector<std::string>& prefix = {});

  std::uint16_t port() const { return port_; }
  std::filesystem::path caFile() const { return certs_.path() / "ca.pem"; }
  std::filesystem::path certificateFolder() const { return certs_.path(); }
  // The "REQUEST ..." lines that arrived so far (without the prefix "REQUEST ").
  std::vector<std::string> requests();

 private:
  TempDirectory certs_{"lumaro-https"};
  std::unique_ptr<ChildProcess> server_;
  std::uint16_t port_ = 0;
};

}  // namespace lumaro::remote::testing
