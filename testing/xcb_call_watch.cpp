// Interposes libxcb's entry points: the test program's definitions win over
// the library's for every caller (our code, libxcb-shm and friends, Xlib),
// and each forwards to the real function found with RTLD_NEXT.

#include "testing/xcb_call_watch.h"

#include <dlfcn.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cstdlib>

namespace lumaro::remote::testing {
namespace {

// Atomic because the wrappers run on whichever thread calls into libxcb.
std::atomic<int> lostCalls{0};

// The check runs before forwarding, so a call that itself breaks the connection is not counted;
// only later calls on it are. A null connection is never counted.
void note(xcb_connection_t* c) {
  if (c != nullptr && xcb_connection_has_error(c) != 0) lostCalls.fetch_add(1);
}

// RTLD_NEXT finds the next definition after this object in lookup order, which is libxcb's. The
// wrapper aborts when none exists, because it would have nothing to forward to.
template <typename F>
F real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<F>(symbol);
}

}  // namespace

int xcbCallsOnLostConnections() { return lostCalls.load(); }

}  // namespace lumaro::remote::testing

using lumaro::remote::testing::note;
using lumaro::remote::testing::real;

// Each wrapper resolves its real function once, in a function-local static whose initialisation
// C++ makes thread-safe. It then notes the connection and forwards the arguments unchanged. The
// macro relies on the connection parameter being named c.
#define LUMARO_FORWARD(ret, name, params, args)          \
  extern "C" ret name params {                           \
    static const auto next = real<ret(*) params>(#name); \
    note(c);                                             \
    return next args;                                    \
  }

// Only the functions listed here are wrapped. Any other libxcb entry point goes straight to the
// library and is not counted.
LUMARO_FORWARD(unsigned int, xcb_send_request,
               (xcb_connection_t * c, int flags, struct iovec* vector,
                const xcb_protocol_request_t* request),
               (c, flags, vector, request))
LUMARO_FORWARD(uint64_t, xcb_send_request64,
               (xcb_connection_t * c, int flags, struct iovec* vector,
                const xcb_protocol_request_t* request),
               (c, flags, vector, request))
LUMARO_FORWARD(unsigned int, xcb_send_request_with_fds,
               (xcb_connection_t * c, int flags, struct iovec* vector,
                const xcb_protocol_request_t* request, unsigned int num_fds, int* fds),
               (c, flags, vector, request, num_fds, fds))
LUMARO_FORWARD(uint64_t, xcb_send_request_with_fds64,
               (xcb_connection_t * c, int flags, struct iovec* vector,
                const xcb_protocol_request_t* request, unsigned int num_fds, int* fds),
               (c, flags, vector, request, num_fds, fds))
LUMARO_FORWARD(void*, xcb_wait_for_reply,
               (xcb_connection_t * c, unsigned int request, xcb_generic_error_t** e),
               (c, request, e))
LUMARO_FORWARD(void*, xcb_wait_for_reply64,
               (xcb_connection_t * c, uint64_t request, xcb_generic_error_t** e), (c, request, e))
LUMARO_FORWARD(xcb_generic_error_t*, xcb_request_check,
               (xcb_connection_t * c, xcb_void_cookie_t cookie), (c, cookie))
LUMARO_FORWARD(xcb_generic_event_t*, xcb_poll_for_event, (xcb_connection_t * c), (c))
LUMARO_FORWARD(xcb_generic_event_t*, xcb_poll_for_queued_event, (xcb_connection_t * c), (c))
LUMARO_FORWARD(xcb_generic_event_t*, xcb_wait_for_event, (xcb_connection_t * c), (c))
LUMARO_FORWARD(int, xcb_flush, (xcb_connection_t * c), (c))
LUMARO_FORWARD(const xcb_query_extension_reply_t*, xcb_get_extension_data,
               (xcb_connection_t * c, xcb_extension_t* ext), (c, ext))
LUMARO_FORWARD(uint32_t, xcb_generate_id, (xcb_connection_t * c), (c))
