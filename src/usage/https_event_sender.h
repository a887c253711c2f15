#pragma once

#include "usage/host_event_http_result.h"
#include "usage/usage_endpoint.h"

namespace lumaro::remote {

// The HTTPS sender: one POST per event to endpoint, TLS 1.2 only, 3 s to connect and
// at most 3 s without progress while sending or receiving, no redirects, cookies or
// authentication, the proxy of the environment (https_proxy, no_proxy). A 200 answer's
// body is read within 6 s of its start and up to 2048 bytes, else the call raises
// "HTTPS response deadline exceeded" / "HTTPS response exceeds 2 KiB". A transfer that
// fails before answering gives {0, the client's error code}; another status {status, 0}.
HostEventSend makeHttpsEventSender(UsageEndpoint endpoint);

}  // namespace lumaro::remote
