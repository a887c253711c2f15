#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumaro::remote {

// Why a socket call failed: the platform's own error number (errno on Linux), 0 for
// success. It stays inside the socket layer's results; a text shows it as
// " (errno=N)" (socketErrorText), and only where a probe result or a designed
// Winsock-style text is formed does it become a Winsock-style code (winsockCode).
using SocketError = int;

// What the endpoint reads report for a socket of another address family; never an
// errno value.
inline constexpr SocketError kNotIpv6 = -1;

// Winsock-style codes. Probe results and socket waits report these on every platform so
// that texts, logs and callers see the same numbers everywhere.
inline constexpr std::int32_t kCodeCancelled = 995;
inline constexpr std::int32_t kCodeInvalidArgument = 10022;
inline constexpr std::int32_t kCodeWouldBlock = 10035;
inline constexpr std::int32_t kCodeAddressNotAvailable = 10049;
inline constexpr std::int32_t kCodeConnectionReset = 10054;
inline constexpr std::int32_t kCodeTimedOut = 10060;
inline constexpr std::int32_t kCodeConnectionRefused = 10061;
inline constexpr std::int32_t kCodeSystemNotReady = 10107;

// Maps a platform error number to its Winsock twin (ECONNREFUSED -> 10061, ...); an
// errno without a twin becomes 20000 + errno. 0 stays 0.
std::int32_t winsockCode(SocketError error);

// step + " (errno=" + error + ")", the text of a failed socket call.
std::string socketErrorText(std::string_view step, SocketError error);

}  // namespace lumaro::remote
