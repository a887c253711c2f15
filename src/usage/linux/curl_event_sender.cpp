// The usage events' HTTPS client over libcurl. libcurl keeps no limit on how long a
// body may take or (without a Content-Length) how long it may be, so both are enforced
// in our own callbacks.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "usage/https_event_sender.h"

namespace lumaro::remote {

namespace {

// Seconds allowed to connect and, as the low-speed window, without progress while sending or
// receiving.
constexpr long kPhaseLimitSeconds = 3;
constexpr std::size_t kBodyLimit = 2048;
// Counted from the end of a 200 answer's headers, not from the start of the request.
constexpr std::chrono::seconds kReadDeadline{6};

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks share with the call that runs the transfer.
struct Transfer {
  CURL* curl = nullptr;
  long status = 0;
  bool reading = false;  // a final status line and its headers arrived
  std::chrono::steady_clock::time_point readingSince;
  std::string body;
  std::string failure;  // our own reason to abort, raised once the transfer returns
};

// Records the reason in transfer so post can raise it after curl_easy_perform returns, since a
// callback can only tell libcurl to abort or continue.
bool pastDeadline(Transfer& transfer) {
  if (transfer.reading &&
      std::chrono::steady_clock::now() - transfer.readingSince >= kReadDeadline) {
    transfer.failure = "HTTPS response deadline exceeded";
    return true;
  }
  return false;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::string_view line(data, size * count);
  // Only the blank line ending a header block matters; every header line before it is accepted
  // unchanged.
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  // Interim 1xx blocks precede the real answer's headers, so the status is taken only from a later
  // block.
  if (status >= 100 && status < 200) return size * count;  // an interim answer
  // Storing the status before aborting lets post report a non-200 answer as that status rather
  // than as libcurl's write error.
  transfer.status = status;
  // Only a 200 answer's body is read.
  if (status != 200) return 0;
  transfer.reading = true;
  transfer.readingSince = std::chrono::steady_clock::now();
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (!transfer.reading) return 0;
  if (pastDeadline(transfer)) return 0;
  // Checked before appending: 2048 bytes in total pass and 2049 fail, whatever the chunk sizes.
  if (transfer.body.size() + bytes > kBodyLimit) {
    transfer.failure = "HTTPS response exceeds 2 KiB";
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

// Called at least once a second while the transfer runs, also while nothing arrives.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer, so a body trickling in fast enough to pass the low-speed
  // limit still ends at 6 s.
  return pastDeadline(*static_cast<Transfer*>(context)) ? 1 : 0;
}

void initialiseOnce() {
  static std::once_flag once;
  // std::call_once runs the lambda again on a later call if it throws, so a failed global init is
  // retried.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("HTTPS client initialisation failed");
    }
  });
}

template <typename Value>
void set(CURL* curl, CURLoption option, Value value) {
  // A refused option throws, which deliver logs as a report failure instead of sending without
  // that option.
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
    throw std::runtime_error("HTTPS client option refused");
  }
}

HostEventHttpResult post(const UsageEndpoint& endpoint, HostEvent event, const std::string& body) {
  initialiseOnce();
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  // A missing handle gets the shape of a transport failure, with libcurl's own code for it.
  if (!curl) return {0, CURLE_FAILED_INIT, {}};
  curl_slist* list = nullptr;
  for (const char* header :
       {"Content-Type: application/json", "Accept: application/json", "Expect:"}) {
    curl_slist* longer = curl_slist_append(list, header);
    // On failure curl_slist_append leaves list as it was, so list is freed here before the early
    // return.
    if (longer == nullptr) {
      curl_slist_free_all(list);
      return {0, CURLE_OUT_OF_MEMORY, {}};
    }
    list = longer;
  }
  const std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);

  Transfer transfer;
  transfer.curl = curl.get();
  const std::string url = "https://" + endpoint.host + ":" + std::to_string(endpoint.port) +
                          std::string(hostEventPath(event));
  CURL* c = curl.get();
  set(c, CURLOPT_URL, url.c_str());
  set(c, CURLOPT_PROTOCOLS_STR, "https");
  set(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(c, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!endpoint.caFile.empty()) set(c, CURLOPT_CAINFO, endpoint.caFile.c_str());
  set(c, CURLOPT_USERAGENT, "LumaroRemoteWin");
  set(c, CURLOPT_FOLLOWLOCATION, 0L);
  set(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
  set(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_CONNECTTIMEOUT, kPhaseLimitSeconds);
  // Sending or receiving with no progress for 3 s ends the transfer.
  set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(c, CURLOPT_LOW_SPEED_TIME, kPhaseLimitSeconds);
  set(c, CURLOPT_POST, 1L);
  set(c, CURLOPT_POSTFIELDS, body.c_str());
  set(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  set(c, CURLOPT_HTTPHEADER, headers.get());
  set(c, CURLOPT_HEADERFUNCTION, onHeader);
  set(c, CURLOPT_HEADERDATA, &transfer);
  set(c, CURLOPT_WRITEFUNCTION, onBody);
  set(c, CURLOPT_WRITEDATA, &transfer);
  set(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  set(c, CURLOPT_XFERINFODATA, &transfer);
  set(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(c);
  // A callback's own failure takes precedence over code, since the abort surfaces in code only as
  // a generic write or callback error.
  if (!transfer.failure.empty()) throw std::runtime_error(transfer.failure);
  // A non-200 final status also made onHeader abort, so the status is checked before code.
  if (transfer.status != 0 && transfer.status != 200) {
    return {static_cast<std::int32_t>(transfer.status), 0, {}};
  }
  // Reached when no final status arrived, or when a 200 transfer failed after its headers.
  if (code != CURLE_OK) return {0, static_cast<std::uint32_t>(code), {}};
  return {200, 0, std::move(transfer.body)};
}

}  // namespace

HostEventSend makeHttpsEventSender(UsageEndpoint endpoint) {
  return [endpoint = std::move(endpoint)](HostEvent event, const std::string& body) {
    return post(endpoint, event, body);
  };
}

}  // namespace lumaro::remote
