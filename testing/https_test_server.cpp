#include "testing/https_test_server.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace lumaro::remote::testing {

HttpsTestServer::HttpsTestServer(const std::string& mode, const std::filesystem::path& root,
                                 const std::vector<std::string>& prefix) {
  const std::string dir = LUMARO_TESTING_DIR;
  {
    ChildProcess ca({"bash", dir + "/test_ca.sh", certs_.path().string()});
    const auto status = ca.waitExit(std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      throw std::runtime_error("test CA could not be made: " + ca.output());
    }
  }
  std::vector<std::string> argv = prefix;
  for (const std::string& word :
       {std::string("python3"), dir + "/https_test_server.py", std::string("--certs"),
        certs_.path().string(), std::string("--mode"), mode}) {
    argv.push_back(word);
  }
  if (!root.empty()) {
    argv.push_back("--root");
    argv.push_back(root.string());
  }
  server_ = std::make_unique<ChildProcess>(argv);
  const auto line = server_->waitForLine("PORT ", std::chrono::seconds(60));
  if (!line) throw std::runtime_error("HTTPS test server did not start: " + server_->output());
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
}

std::vector<std::string> HttpsTestServer::requests() {
  // Reads what the server wrote so far; it writes a request's line before answering it.
  server_->waitForOutput("\x01", std::chrono::milliseconds(100));
  std::vector<std::string> found;
  const std::string& output = server_->output();
  std::size_t start = 0;
  // Only complete lines: the last one may still be arriving.
  for (std::size_t end = output.find('\n'); end != std::string::npos;
       start = end + 1, end = output.find('\n', start)) {
    const std::string line = output.substr(start, end - start);
    if (line.rfind("REQUEST ", 0) == 0) found.push_back(line.substr(8));
  }
  return found;
}

}  // namespace lumaro::remote::testing
