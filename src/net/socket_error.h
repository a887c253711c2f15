#pragma once

#include <cstdint>

namespace lumaro::remote {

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

// Maps an errno value to its Winsock twin (ECONNREFUSED -> 10061, ...); an errno
// without a twin becomes 20000 + errno. 0 stays 0.
std::int32_t winsockCodeFromErrno(int errnoValue);

}  // namespace lumaro::remote
