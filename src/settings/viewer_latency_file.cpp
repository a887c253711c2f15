/*
 * Reads and writes the Viewer's one-line latency flag through the private-file helpers, and turns
 * every read or write failure into a SettingsError. Loading accepts only the exact line, with an
 * optional LF or CRLF ending. Saving always writes the LF form.
 */
#include "settings/viewer_latency_file.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/private_file.h"
#include "settings/settings_error.h"

namespace lumaro::remote {

namespace {

// A longer file makes readPrivateFile return EFBIG, which is reported as malformed. A valid line
// needs at most 14 bytes ("LowLatency=1\r\n").
constexpr std::size_t kMaxBytes = 64;

}  // namespace

bool loadLowLatency(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  const int error = base::readPrivateFile(path, kMaxBytes, bytes);
  if (error == ENOENT) return false;
  if (error == EFBIG) throw SettingsError("Viewer latency setting malformed");
  if (error != 0) throw SettingsError("Viewer latency setting unavailable");
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // LF is stripped before CR, so "LowLatency=0\r\n" becomes "LowLatency=0". At most one of each is
  // removed, so "LowLatency=1\nLowLatency=0\n" still fails both comparisons.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text == "LowLatency=1") return true;
  if (text == "LowLatency=0") return false;
  throw SettingsError("Viewer latency setting malformed");
}

void saveLowLatency(const std::filesystem::path& path, bool lowLatency) {
  std::error_code ignored;
  // Errors are ignored here. A parent folder that still cannot exist makes writePrivateFile fail,
  // and that failure is what throws.
  std::filesystem::create_directories(path.parent_path(), ignored);
  const auto result =
      base::writePrivateFile(path, lowLatency ? "LowLatency=1\n" : "LowLatency=0\n");
  if (!result.committed()) throw SettingsError("Viewer latency setting write failed");
}

}  // namespace lumaro::remote
