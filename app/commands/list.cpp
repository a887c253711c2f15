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
  std::size_t nameWidth = 4;
  std::size_t interfaceWidth = 9;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, printable(row.device.name).size());
    interfaceWidth = std::max(interfaceWidth, row.interface.size());
  }
  const auto line = [&](const std::string& name, const std::string& deviceId,
                        const std::string& interface, const std::string& link,
                        const std::string& id) {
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
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stopSignal() != 0) return kExitInterrupted;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<Row> rows = rowsOf(core.snapshot().devices);
  if (options.json) {
    printJson(rows);
  } else {
    printTable(rows);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace lumaro::remote::app
