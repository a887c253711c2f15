// One device of the two-device tests: opens the library for real (its own data directory
// from XDG_DATA_HOME, its own X display from DISPLAY, its own network namespace from the
// way it was started) and answers requests read line by line from stdin. Every reply is
// one line "R<id> ..." on stdout, so the test can wait for exactly the answer it asked for.
//
//   <id> snapshot                        the lmr_snapshot document
//   <id> cmd <n> <flag> [text]           lmr_command; "<result> <lmr_error()>"
//   <id> connect <addr> <port> <if> <deviceId> <control>
//                                        probes the Host, then hands the device record to
//                                        the service's connect (as discovery would)
//   <id> image <x> <y> [<x> <y> ...]     the image due now in the status copy: "none" or
//                                        "<w> <h> <ptsNs> <hasLatency> <latencyMs> <rtt>"
//                                        then "r,g,b" per point, x and y in thousandths
//                                        of the image's width and height
//   <id> frames <ms>                     samples the status copy every 2 ms for ms: "<images>
//                                        <seconds> <latencySamples> <meanLatencyMs>
//                                        <maxLatencyMs> <rttMs>", images = distinct
//                                        images shown
//   <id> flushlog                        writes the log out to its daily file: "1"
//   <id> window <ms>                     calls lmr_tick every 10 ms for ms on this thread (the
//                                        agent's UI thread): "<window>", 1 while the Viewer
//                                        window exists afterwards, else 0
//   <id> exit                            lmr_close_viewer, lmr_close and end
//
// LUMARO_AGENT_USAGE_ENDPOINT=<host> <port> <CA file> in the agent's environment opens the
// library with that usage-event endpoint instead of the built-in one: this test program's
// own way in, which the library itself never reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumaro_remote_native.h"
#include "native/native_instance.h"
#include "net/probe.h"

namespace {

using namespace lumaro::remote;

void reply(const std::string& id, const std::string& text) {
  std::cout << 'R' << id << ' ' << text << '\n' << std::flush;
}

std::string connect(NativeInstance& instance, std::istringstream& in) {
  PeerEndpoint endpoint;
  std::string deviceId;
  int control = 0;
  in >> endpoint.address >> endpoint.port >> endpoint.interfaceIndex >> deviceId >> control;
  endpoint.scopeId = endpoint.interfaceIndex;
  const ProbeResult result = probe(endpoint);
  if (!result.passed) return "0 " + result.message;
  ReachableDevice device;
  device.device.key = "Lumaro-" + deviceId + "%" + std::to_string(endpoint.interfaceIndex);
  device.device.deviceId = deviceId;
  device.device.name = "Host";
  // The Host's Pings carry its clock (as its TXT record would say).
  device.device.txt.emplace("os", std::string(1, '1'));
  device.device.endpoints.push_back(endpoint);
  device.probe = result;
  device.expiresAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto service = serviceOf(instance);
  if (!service) return "0 no service";
  service->connect(device, control != 0);
  return "1 ok";
}

std::string image(NativeInstance& instance, std::istringstream& in) {
  const auto service = serviceWithDueImage(instance);
  if (!service) return "none";
  const ServiceStatus status = service->statusCopy();
  if (!status.latestImage) return "none";
  const BgraImage& picture = *status.latestImage;
  std::ostringstream out;
  out << picture.width << ' ' << picture.height << ' ' << picture.ptsNs << ' '
      << (status.hasLatency ? 1 : 0) << ' ' << status.latencyMs << ' ' << status.controlRttMs;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  while (in >> x >> y) {
    const std::size_t px =
        std::min<std::size_t>(x * std::size_t{picture.width} / 1000, picture.width - 1);
    const std::size_t py =
        std::min<std::size_t>(y * std::size_t{picture.height} / 1000, picture.height - 1);
    const std::size_t at = (py * picture.width + px) * 4;
    out << ' ' << static_cast<int>(picture.pixels[at + 2]) << ','
        << static_cast<int>(picture.pixels[at + 1]) << ',' << static_cast<int>(picture.pixels[at]);
  }
  return out.str();
}

std::string frames(NativeInstance& instance, std::istringstream& in) {
  int milliseconds = 0;
  in >> milliseconds;
  const auto service = serviceOf(instance);
  if (!service) return "0 0 0 0 0 0";
  std::uint64_t images = 0;
  std::uint64_t latencySamples = 0;
  double latencySum = 0;
  double latencyMax = 0;
  double rtt = 0;
  const BgraImage* last = nullptr;
  std::shared_ptr<const BgraImage> hold;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto current = serviceWithDueImage(instance);
    if (!current) break;
    const ServiceStatus status = current->statusCopy();
    if (status.latestImage && status.latestImage.get() != last) {
      ++images;
      last = status.latestImage.get();
      hold = status.latestImage;
      if (status.hasLatency) {
        ++latencySamples;
        latencySum += status.latencyMs;
        latencyMax = std::max(latencyMax, status.latencyMs);
      }
    }
    rtt = status.controlRttMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ostringstream out;
  out << images << ' ' << seconds << ' ' << latencySamples << ' '
      << (latencySamples > 0 ? latencySum / static_cast<double>(latencySamples) : 0.0) << ' '
      << latencyMax << ' ' << rtt;
  return out.str();
}

std::string tickWindow(void* handle, NativeInstance& instance, std::istringstream& in) {
  int milliseconds = 0;
  in >> milliseconds;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (lmr_tick(handle) != 1) return std::string("tick failed: ") + lmr_error();
    // The pace of lumaro-remote connect, so measurements through this agent see the
    // window as users do.
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return instance.viewerWindow ? "1" : "0";
}

// lmr_open, or the same with the test's usage endpoint.
void* openLibrary() {
  const char* usage = std::getenv("LUMARO_AGENT_USAGE_ENDPOINT");
  if (usage == nullptr) return lmr_open(0);
  NativeBuildConfig build;
  std::istringstream in(usage);
  std::string caFile;
  in >> build.usageEndpoint.host >> build.usageEndpoint.port >> caFile;
  build.usageEndpoint.caFile = caFile;
  try {
    return openNativeInstance(false, std::move(build)).release();
  } catch (const std::exception& error) {
    std::cout << "OPEN-FAILED " << error.what() << '\n' << std::flush;
    std::exit(1);
  }
}

}  // namespace

int main() {
  void* handle = openLibrary();
  if (handle == nullptr) {
    std::cout << "OPEN-FAILED " << lmr_error() << '\n' << std::flush;
    return 1;
  }
  auto& instance = *static_cast<NativeInstance*>(handle);
  std::cout << "READY\n" << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string id;
    std::string verb;
    in >> id >> verb;
    if (verb == "snapshot") {
      char* document = lmr_snapshot(handle);
      std::string text = document != nullptr ? document : "null";
      if (document == nullptr) text.append(" ").append(lmr_error());
      reply(id, text);
      lmr_free(document);
    } else if (verb == "cmd") {
      int command = 0;
      int flag = 0;
      std::string text;
      in >> command >> flag;
      in >> std::ws;
      std::getline(in, text);
      const int result = lmr_command(handle, command, text.c_str(), flag);
      std::string answer = std::to_string(result);
      answer.append(" ").append(lmr_error());
      reply(id, answer);
    } else if (verb == "connect") {
      reply(id, connect(instance, in));
    } else if (verb == "image") {
      reply(id, image(instance, in));
    } else if (verb == "frames") {
      reply(id, frames(instance, in));
    } else if (verb == "flushlog") {
      reply(id, instance.logger->flush().get() ? "1" : "0");
    } else if (verb == "window") {
      reply(id, tickWindow(handle, instance, in));
    } else if (verb == "exit") {
      break;
    } else {
      reply(id, "unknown");
    }
  }
  lmr_close_viewer(handle);
  const int closed = lmr_close(handle);
  std::cout << "CLOSED " << closed << '\n' << std::flush;
  return closed == 1 ? 0 : 1;
}
