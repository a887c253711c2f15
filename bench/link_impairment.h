#pragma once

// Loss, delay, jitter, reordering and a rate cap on link 0 of the network test bed, in
// both directions (each device's end impairs what it sends). With `tc netem` where the
// kernel has it; elsewhere (a kernel built without sch_netem, as some virtual machines
// are) the same figures from bench/link_delayer (an NFQUEUE program, one per device,
// behind an ip6tables rule on the link) and the rate cap from `tc tbf`. method() says
// which one is in use, so a report names it.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/netns_fixture.h"

namespace lumaro::remote::bench {

struct Impairment {
  double lossPercent = 0;
  int delayMs = 0;
  int jitterMs = 0;
  double reorderPercent = 0;
  int rateMbit = 0;
};

class LinkImpairment {
 public:
  explicit LinkImpairment(const testing::NetnsTestBed& bed) : bed_(bed) {
    netem_ = run(Device::A, "tc qdisc replace dev vethA0 root netem delay 0ms");
    run(Device::A, "tc qdisc del dev vethA0 root");
  }
  ~LinkImpairment() { clear(); }
  LinkImpairment(const LinkImpairment&) = delete;
  LinkImpairment& operator=(const LinkImpairment&) = delete;

  std::string method() const {
    return netem_ ? "tc netem" : "link_delayer (NFQUEUE; this kernel has no netem) and tc tbf";
  }

  // Replaces whatever impairment is on the link; an empty one leaves it clean.
  void apply(const Impairment& impairment) {
    clear();
    for (const Device device : {Device::A, Device::B}) {
      const std::string link = testing::NetnsTestBed::linkName(device, 0);
      if (netem_) {
        std::string options;
        if (impairment.lossPercent > 0) options += " loss " + number(impairment.lossPercent) + "%";
        if (impairment.delayMs > 0) {
          options += " delay " + std::to_string(impairment.delayMs) + "ms";
          if (impairment.jitterMs > 0) options += " " + std::to_string(impairment.jitterMs) + "ms";
        }
        if (impairment.reorderPercent > 0) {
          options += " reorder " + number(impairment.reorderPercent) + "%";
        }
        if (impairment.rateMbit > 0)
          options += " rate " + std::to_string(impairment.rateMbit) + "mbit";
        if (!options.empty()) {
          // A queue deep enough for the delay at the cap, as on a real path.
          must(device, "tc qdisc replace dev " + link + " root netem limit 10000" + options);
        }
        continue;
      }
      if (impairment.rateMbit > 0) {
        must(device, "tc qdisc replace dev " + link + " root tbf rate " +
                         std::to_string(impairment.rateMbit) + "mbit burst 32kbit latency 400ms");
      }
      if (impairment.lossPercent > 0 || impairment.delayMs > 0 || impairment.reorderPercent > 0) {
        auto delayer = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
            "ip", "netns", "exec", bed_.namespaceName(device), LUMARO_LINK_DELAYER, "7",
            number(impairment.lossPercent), std::to_string(impairment.delayMs),
            std::to_string(impairment.jitterMs), number(impairment.reorderPercent)});
        if (!delayer->waitForLine("READY", std::chrono::seconds(10))) {
          throw std::runtime_error("link_delayer did not start: " + delayer->output());
        }
        delayers_.push_back(std::move(delayer));
        must(device, "ip6tables -A OUTPUT -o " + link + " -j NFQUEUE --queue-num 7");
      }
    }
  }

  void clear() {
    for (const Device device : {Device::A, Device::B}) {
      run(device, "tc qdisc del dev " + testing::NetnsTestBed::linkName(device, 0) + " root");
      if (!netem_) run(device, "ip6tables -F OUTPUT");
    }
    // The rules are gone, so nothing new is queued; the delayers let what they hold go.
    for (auto& delayer : delayers_) {
      delayer->closeInput();
      if (!delayer->waitExit(std::chrono::seconds(5))) delayer->kill();
    }
    delayers_.clear();
  }

 private:
  using Device = testing::NetnsTestBed::Device;

  bool run(Device device, const std::string& command) const {
    try {
      bed_.shell(device, command + " 2>/dev/null");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  void must(Device device, const std::string& command) const { bed_.shell(device, command); }

  static std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }

  const testing::NetnsTestBed& bed_;
  bool netem_ = false;
  std::vector<std::unique_ptr<testing::ChildProcess>> delayers_;
};

}  // namespace lumaro::remote::bench
