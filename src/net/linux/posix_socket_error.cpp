/*
 * Translates Linux errno values into the Winsock-style numeric codes the networking code reports,
 * and formats a failed step together with its raw errno. Each errno is listed by name because
 * Linux numbers differ from the BSD ones Winsock builds on. A few targets come from named
 * constants shared through the header.
 */
#include <cerrno>

#include "net/socket_error.h"

namespace lumaro::remote {

std::int32_t winsockCode(SocketError errnoValue) {
  // Winsock numbered its codes as 10000 + the BSD errno; Linux numbers differ, so the
  // twins are listed by name.
  switch (errnoValue) {
    // Zero maps to zero, so a success value stays a success value.
    case 0:
      return 0;
    case kNotIpv6:
      return 10047;  // WSAEAFNOSUPPORT
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case EAGAIN:
      // On Linux EWOULDBLOCK equals EAGAIN, so the guarded label below is compiled only where they
      // differ; two equal case labels would not compile.
      return kCodeWouldBlock;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
      return kCodeWouldBlock;
#endif
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return kCodeAddressNotAvailable;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return kCodeConnectionReset;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    // Sending after the connection was shut down: Winsock's WSAESHUTDOWN.
    case EPIPE:
      return 10058;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return kCodeTimedOut;
    case ECONNREFUSED:
      return kCodeConnectionRefused;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    case ENOTEMPTY:
      return 10066;
    case EUSERS:
      return 10068;
    case EDQUOT:
      return 10069;
    case ESTALE:
      return 10070;
    case EREMOTE:
      return 10071;
    default:
      // An errno with no Winsock twin is shifted above 20000 so it cannot collide with the 10000
      // range: ENOENT (2 on Linux) becomes 20002.
      return 20000 + errnoValue;
  }
}

// Keeps the raw errno, not the Winsock code: step "Listen video" with ECONNREFUSED (111 on Linux)
// gives "Listen video (errno=111)".
std::string socketErrorText(std::string_view step, SocketError error) {
  return std::string(step) + " (errno=" + std::to_string(error) + ")";
}

}  // namespace lumaro::remote
