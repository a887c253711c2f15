// lumaro-remote list: the devices that discovery found within the wait, as a table or
// as JSON.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/commands/commands.h"
#include "app/network_link.h"
#include "app/printable.h"
#include "app/stop_signals.h"
#include "wire/json_writer.h"

namespace lumaro::remote::app {

namespace {

// One listed device, with the network interface its id points to and that interface's link kind;
// both stay empty or "unknown" when no interface index is found.
struct Row {
  ListedDevice device;
  std::string interface;
  std::string link;
};

std::vector<Row> rowsOf(const std::vector<ListedDevice>& devices) {
  std::vector<Row> rows;
  for (const ListedDevice& device : devices) {
    const auto index = interfaceIndexOf(device.id);
    const std::string interface = index ? interfaceName(*index) : std::string();
    rows.push_back({device, interface, interface.empty() ? "unknown" : linkKind(interface)});
  }
  return rows;
}

void printJson(const std::vector<Row>& rows) {
  // Built by hand, every value through jsonString, with a comma before each object after the
  // first; no rows give {"devices":[]}.
  std::string out = "{\"devices\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (i != 0) out += ',';
    out += "{\"name\":" + wire::jsonString(row.device.name);
    out += ",\"deviceId\":" + wire::jsonString(row.device.deviceId);
    out += ",\"id\":" + wire::jsonString(row.device.id);
    out += ",\"interface\":" + wire::jsonString(row.interface);
    out += ",\"link\":" + wire::jsonString(row.link) + "}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

void printTable(const std::vector<Row>& rows) {
  if (rows.empty()) {
    std::puts("No devices found.");
    return;
  }
  // The starting widths are the lengths of "NAME" and "INTERFACE", so the header always fits;
  // names are measured after printable, which is what gets printed.
  std::size_t nameWidth = 4;
  std::size_t interfaceWidth = 9;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, printable(row.device.name).size());
    interfaceWidth = std::max(interfaceWidth, row.interface.size());
  }
  const auto line = [&](const std::string& name, const std::string& deviceId,
                        const std::string& interface, const std::string& link,
                        const std::string& id) {
    // Device id and link have fixed widths of 36 and 8; a longer value is not cut, it pushes the
    // later columns right.
    std::printf("%-*s  %-36s  %-*s  %-8s  %s\n", static_cast<int>(nameWidth), name.c_str(),
                deviceId.c_str(), static_cast<int>(interfaceWidth), interface.c_str(), link.c_str(),
                id.c_str());
  };
  line("NAME", "DEVICE ID", "INTERFACE", "LINK", "ID");
  for (const Row& row : rows) {
    line(printable(row.device.name), printable(row.device.deviceId),
         row.interface.empty() ? "?" : row.interface, row.link, printable(row.device.id));
  }
}

}  // namespace

int runList(NativeClient& core, const Options& options) {
  const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
  // Past the wait only until discovery first says how it stands, so that an empty list
  // is never reported without knowing whether discovery works at all.
  const auto reported = waited + kDiscoveryFirstReportLimit;
  Snapshot snapshot;
  for (;;) {
    if (stopSignal() != 0) return kExitInterrupted;
    const auto now = std::chrono::steady_clock::now();
    // Until the wait ends the loop only sleeps and checks for a stop signal; with a wait of 0 s
    // the first pass already takes a snapshot.
    if (now >= waited) {
      snapshot = core.snapshot();
      if (discoveryReported(snapshot) || now >= reported) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<Row> rows = rowsOf(snapshot.devices);
  const auto failure = discoveryFailure(snapshot);
  if (options.json) {
    printJson(rows);
  } else if (!rows.empty() || !failure) {
    printTable(rows);
  }
  // Flushed before the error goes to stderr, so output and error keep their order on one terminal.
  std::fflush(stdout);
  // An empty list is a failure only when discovery reported one; otherwise it exits 0.
  if (rows.empty() && failure) {
    std::fprintf(stderr, "lumaro-remote: %s\n", printable(*failure).c_str());
    return 1;
  }
  return 0;
}

}  // namespace lumaro::remote::app
