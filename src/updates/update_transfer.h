#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lumaro::remote {

// HTTPS transfers of the updater (the HTTP client's layer): TLS 1.2 or newer, the
// authorities of caFile (empty: the system's), no redirect to anything but HTTPS,
// 10 s to connect, 30 s without progress ends a transfer. Block; any thread; raise
// std::runtime_error with the step's text.

// Told the bytes received so far, at the start, as they arrive and about once a second
// while none do; its false ends the transfer with "... cancelled".
using DownloadProgressCallback = std::function<bool(std::uint64_t received)>;

// The body of a 200 answer to GET url, at most limit bytes. keepGoing, when given, is
// asked like a progress callback; its false ends the fetch with "Update feed cancelled".
std::string fetchUpdateText(const std::string& url, const std::filesystem::path& caFile,
                            std::size_t limit, const DownloadProgressCallback& keepGoing = {});

// Writes the body of a 200 answer to GET url into target, a new file (0600, created
// exclusively, no link followed) in an existing private folder. Raises "Update download
// length mismatch" when the body is not exactly length bytes (a longer one is cut off at
// length + 1), and removes what it wrote on any failure. progress, when given, is told
// the bytes written so far; its false ends the transfer with "Update download cancelled".
void downloadUpdate(const std::string& url, const std::filesystem::path& caFile,
                    const std::filesystem::path& target, std::uint64_t length,
                    const DownloadProgressCallback& progress = {});

}  // namespace lumaro::remote
