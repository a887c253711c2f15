// The updater's HTTPS transfers over libcurl.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/unique_fd.h"
#include "updates/update_transfer.h"

namespace lumaro::remote {

namespace {

// Lets unique_ptr release the easy handle with curl_easy_cleanup on every path out of get.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Shared by get and both callbacks through the WRITEDATA and XFERINFODATA pointers. The body goes
// to text when text is non-null, otherwise to fd. The flags are read after curl_easy_perform
// returns to choose which error the caller raises.
struct Sink {
  std::uint64_t limit = 0;  // more than this is refused
  std::uint64_t received = 0;
  bool tooLong = false;
  std::string* text = nullptr;  // either the text
  int fd = -1;                  // or the file
  bool writeFailed = false;
  const DownloadProgressCallback* progress = nullptr;
  bool cancelled = false;
};

// Reports the body bytes accepted so far (received), not libcurl's own counters. A false answer
// from the callback is remembered in cancelled, and the non-zero return makes libcurl abort the
// transfer.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& sink = *static_cast<Sink*>(context);
  if (!(*sink.progress)(sink.received)) {
    sink.cancelled = true;
    return 1;  // ends the transfer
  }
  return 0;
}

// Returning fewer bytes than offered makes libcurl end the transfer with a write error. The limit
// is tested before anything is kept, so received never passes limit: with limit 100 and received
// 90, a 20-byte chunk is refused and tooLong is set.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& sink = *static_cast<Sink*>(context);
  const std::size_t bytes = size * count;
  if (sink.received + bytes > sink.limit) {
    sink.tooLong = true;
    return 0;
  }
  sink.received += bytes;
  if (sink.text != nullptr) {
    sink.text->append(data, bytes);
    return bytes;
  }
  std::size_t written = 0;
  // Loops over short writes and retries on EINTR. A zero-byte write counts as a failure so the
  // loop cannot spin.
  while (written < bytes) {
    const ssize_t n = ::write(sink.fd, data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink.writeFailed = true;
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  return bytes;
}

// Turns any refused option into an exception, so a transfer never starts with only part of its
// setup applied.
template <typename Value>
void set(CURL* curl, CURLoption option, Value value) {
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
    throw std::runtime_error("HTTPS client option refused");
  }
}

// GET url into sink; the HTTP status, or a raise for a transfer that failed.
long get(const std::string& url, const std::filesystem::path& caFile, Sink& sink,
         const char* failure) {
  static std::once_flag once;
  // curl_global_init must run before any easy handle is made, and call_once makes it run once per
  // process even when several threads call get.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error(failure);
  // The following options limit the first request and every redirect to HTTPS, allow at most 5
  // redirects and at least TLS 1.2, and give 10 seconds to connect. They end a transfer that stays
  // below 1 byte per second for 30 seconds.
  CURL* c = curl.get();
  set(c, CURLOPT_URL, url.c_str());
  set(c, CURLOPT_PROTOCOLS_STR, "https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, 5L);
  set(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // An empty caFile leaves libcurl's default certificate store in place.
  if (!caFile.empty()) set(c, CURLOPT_CAINFO, caFile.c_str());
  set(c, CURLOPT_USERAGENT, "LumaroRemote/0.7.0");
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_CONNECTTIMEOUT, 10L);
  set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(c, CURLOPT_LOW_SPEED_TIME, 30L);
  set(c, CURLOPT_WRITEFUNCTION, onBody);
  set(c, CURLOPT_WRITEDATA, &sink);
  // Progress reporting is switched on only for a non-empty callback, so onProgress never calls an
  // empty std::function.
  if (sink.progress != nullptr && *sink.progress) {
    set(c, CURLOPT_NOPROGRESS, 0L);
    set(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    set(c, CURLOPT_XFERINFODATA, &sink);
  }
  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  // The status is read even after a failed transfer; it stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A refusal by onBody or onProgress also makes curl_easy_perform fail, so it returns here
  // without raising and the caller raises its own, more specific message.
  if (sink.tooLong || sink.cancelled) return status;
  // Only a final status of 200 counts; with redirects followed, this is the status of the last
  // response.
  if (code != CURLE_OK || status != 200) throw std::runtime_error(failure);
  return status;
}

}  // namespace

std::string fetchUpdateText(const std::string& url, const std::filesystem::path& caFile,
                            std::size_t limit, const DownloadProgressCallback& keepGoing) {
  std::string text;
  Sink sink;
  sink.limit = limit;
  sink.text = &text;
  sink.progress = &keepGoing;
  get(url, caFile, sink, "Update feed download failed");
  // Cancellation is checked before size, so a transfer that was both cancelled and too long
  // reports the cancellation.
  if (sink.cancelled) throw std::runtime_error("Update feed cancelled");
  if (sink.tooLong) throw std::runtime_error("Update feed is too large");
  return text;
}

void downloadUpdate(const std::string& url, const std::filesystem::path& caFile,
                    const std::filesystem::path& target, std::uint64_t length,
                    const DownloadProgressCallback& progress) {
  // O_EXCL with O_NOFOLLOW refuses a target that already exists, including a symbolic link placed
  // there. The new file is readable only by its owner.
  base::UniqueFd fd(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) throw std::runtime_error("Update download failed");
  Sink sink;
  sink.limit = length;
  sink.fd = fd.get();
  sink.progress = &progress;
  // Every failure below, including an exception from get, removes the partly written target before
  // the exception goes on to the caller.
  try {
    get(url, caFile, sink, "Update download failed");
    if (sink.cancelled) throw std::runtime_error("Update download cancelled");
    // fsync makes the downloaded bytes durable before the file is handed on.
    if (sink.writeFailed || ::fsync(fd.get()) != 0) {
      throw std::runtime_error("Update download failed");
    }
    // The body must be exactly length bytes: a server sending 1000 bytes for length 1234 is a
    // mismatch, and one sending more trips tooLong in onBody.
    if (sink.tooLong || sink.received != length) {
      throw std::runtime_error("Update download length mismatch");
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    throw;
  }
}

}  // namespace lumaro::remote
