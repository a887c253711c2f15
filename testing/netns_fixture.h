#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace lumaro::remote::testing {

// One test bed of testing/testbed.sh: two network namespaces ("devices") a and b joined
// by two veth links:
//   a: vethA0 fe80::a0 fd00:0:0:1::a  <->  b: vethB0 fe80::b0 fd00:0:0:1::b
//   a: vethA1 fe80::a1 fd00:0:0:2::a  <->  b: vethB1 fe80::b1 fd00:0:0:2::b
// Each device also has a device address on its loopback (fd00::a, fd00::b), routed over
// link 0 (metric 100) and link 1 (metric 200), so a socket pinned to one link reaches it
// through that link only.
// The constructor brings up a bed with a name unique to this process and object (so
// parallel test programs never collide) and throws std::runtime_error when it cannot;
// the destructor tears it down whatever happened in the test. Needs root.
class NetnsTestBed {
 public:
  enum class Device { A, B };

  NetnsTestBed();
  ~NetnsTestBed();
  NetnsTestBed(const NetnsTestBed&) = delete;
  NetnsTestBed& operator=(const NetnsTestBed&) = delete;

  // Namespace name of a device, for `ip netns exec <name> ...`.
  std::string namespaceName(Device device) const;
  // "vethA0", "vethB1", ...
  static std::string linkName(Device device, int link);
  // Link-local and unique-local address text of a device's end of a link.
  static std::string linkLocalAddress(Device device, int link);
  static std::string uniqueLocalAddress(Device device, int link);
  // fd00::a or fd00::b: reachable from the other device over either link.
  static std::string deviceAddress(Device device) {
    return device == Device::A ? "fd00::a" : "fd00::b";
  }

  // Kernel interface index of a device's end of a link (indexes are per namespace).
  std::uint32_t interfaceIndex(Device device, int link) const;
  // Takes a device's end of a link down or up again; throws on failure.
  void setLinkUp(Device device, int link, bool up) const;

  // Runs a shell command inside the device's namespace (`ip netns exec`); throws when it
  // does not exit with 0. For test setup only: the command text is the test's own.
  void shell(Device device, const std::string& command) const;

  // Runs fn on a fresh thread that entered the device's namespace and returns its
  // result; sockets made there belong to that namespace. Exceptions propagate.
  template <typename F>
  std::invoke_result_t<F> runIn(Device device, F&& fn) const {
    using R = std::invoke_result_t<F>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
      std::thread([&] {
        try {
          enter(device);
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<R> result;
      std::thread([&] {
        try {
          enter(device);
          result.emplace(fn());
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
  }

  // Starts fn on a thread inside the device's namespace, e.g. a server. The returned
  // jthread requests stop and joins when destroyed. fn must not throw.
  std::jthread spawnIn(Device device, std::function<void(std::stop_token)> fn) const;

  // Moves the calling thread into the device's namespace; throws on failure.
  void enter(Device device) const;

  // The script, for shell use and for tests that run it directly.
  static std::string scriptPath();

 private:
  std::string prefix_;
};

}  // namespace lumaro::remote::testing
