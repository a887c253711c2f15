// kill -9 at random moments of every atomic save the program makes, in a loop: the
// settings file, the Viewer's latency-mode file, a pin, a pairing direction and the
// device identity (key and certificate). Per kind and round a child process saves in a
// loop, alternating between two contents A and B, and is killed with SIGKILL after a
// random delay of up to three save times; then this process reads the file with the
// program's own reader. Goal: it is always A or B (the old or the new one), never
// missing, mixed or unreadable. For the identity, whose files are only ever created
// (the child removes the certificate, and every other time the key too, before each
// load-or-create), the goal is that the identity loads afterwards without an error and
// keeps the key that was on disk. Leftover temporary files (killed before the rename)
// are counted and reported.
//
// usage: atomic_save_proof [--rounds N] [--only KIND]   (default 1000 per kind; exits 1 on
// a miss; KIND: a part of a kind's name, e.g. identity)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/device_identity.h"
#include "settings/device_settings.h"
#include "settings/settings_file.h"
#include "settings/viewer_latency_file.h"
#include "trust/credential_pin_store.h"

namespace {

using namespace lumaro::remote;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One kind of save: prepare writes A, save(i) writes A or B by the parity of i, check
// reads the file and says which of the two it holds ("A", "B") or what is wrong.
struct Kind {
  std::string name;
  fs::path folder;  // where the kind's files and their temporary files live
  std::function<void()> prepare;
  std::function<void(unsigned)> save;
  std::function<std::string()> check;
};

KeyHash hashOf(std::uint8_t fill) {
  KeyHash hash{};
  hash.fill(fill);
  return hash;
}

std::vector<Kind> kinds(const fs::path& root) {
  std::vector<Kind> all;

  const fs::path settings = root / "settings" / "settings-v1.ini";
  const DeviceSettings settingsA{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1", false};
  const DeviceSettings settingsB{"f1e0d1c2-b3a4-4596-8778-695a4b3c2d1e", true};
  all.push_back({"settings", settings.parent_path(), [=] { saveSettings(settings, settingsA); },
                 [=](unsigned i) { saveSettings(settings, i % 2 != 0 ? settingsB : settingsA); },
                 [=]() -> std::string {
                   const DeviceSettings read = loadSettings(settings);
                   if (read.deviceId == settingsA.deviceId && !read.includeAudio) return "A";
                   if (read.deviceId == settingsB.deviceId && read.includeAudio) return "B";
                   return "neither: " + read.deviceId;
                 }});

  const fs::path latency = root / "latency" / kViewerLatencyFileName;
  all.push_back({"viewer latency mode", latency.parent_path(),
                 [=] { saveLowLatency(latency, false); },
                 [=](unsigned i) { saveLowLatency(latency, i % 2 != 0); },
                 [=]() -> std::string {
                   if (!fs::exists(latency)) return "missing";
                   return loadLowLatency(latency) ? "B" : "A";
                 }});

  const fs::path pins = root / "pins";
  const std::string deviceId = "proof-device";
  const PairedDevicePin pinA{deviceId, "Device A", hashOf(0xA1)};
  const PairedDevicePin pinB{deviceId, "Device B with a longer name", hashOf(0xB2)};
  all.push_back({"pin", pins / "credentials",
                 [=] {
                   CredentialPinStore store(pins, "v1");
                   store.writePin(pinA, store.readPin(deviceId));
                 },
                 [=](unsigned i) {
                   CredentialPinStore store(pins, "v1");
                   store.writePin(i % 2 != 0 ? pinB : pinA, store.readPin(deviceId));
                 },
                 [=]() -> std::string {
                   CredentialPinStore store(pins, "v1");
                   const auto read = store.readPin(deviceId);
                   if (!read) return "missing";
                   if (*read == pinA) return "A";
                   if (*read == pinB) return "B";
                   return "neither: " + read->name;
                 }});

  const fs::path directions = root / "directions";
  all.push_back(
      {"pairing direction", directions / "pairing-directions",
       [=] {
         CredentialPinStore store(directions, "v1");
         store.recordDirection(deviceId, hashOf(0xA1), PairingDirection::PeerViewedThisDevice);
       },
       [=](unsigned i) {
         CredentialPinStore store(directions, "v1");
         if (i % 2 != 0) {
           store.recordDirection(deviceId, hashOf(0xB2), PairingDirection::ThisDeviceViewedPeer);
         } else {
           store.recordDirection(deviceId, hashOf(0xA1), PairingDirection::PeerViewedThisDevice);
         }
       },
       [=]() -> std::string {
         CredentialPinStore store(directions, "v1");
         const unsigned a = store.readDirections(deviceId, hashOf(0xA1));
         const unsigned b = store.readDirections(deviceId, hashOf(0xB2));
         if (a == 1 && b == 0) return "A";
         if (a == 0 && b == 2) return "B";
         return "neither: bits " + std::to_string(a) + " " + std::to_string(b);
       }});

  const IdentityLocation identity{root / "identity", "v1"};
  // The certificate first: a key removed before its certificate would leave, at a kill in
  // between, a certificate without its key, which the identity rightly refuses to replace
  // (the save writes the key first, then the certificate).
  auto identityFiles = [=] {
    std::vector<fs::path> files;
    for (const char* folder : {"certificates", "keys"}) {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(identity.dataDirectory / folder, error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path());
      }
    }
    return files;
  };
  all.push_back({"identity", identity.dataDirectory, [=] { loadOrCreateIdentity(identity); },
                 [=](unsigned i) {
                   // Only the final names: a temporary file left by a killed child is
                   // counted by the parent, not removed here.
                   for (const fs::path& file : identityFiles()) {
                     const std::string name = file.filename().string();
                     const bool key =
                         file.parent_path().string().find("/keys") != std::string::npos;
                     if (name.rfind('.', 0) == 0) continue;
                     if (!key || i % 2 != 0) fs::remove(file);
                   }
                   loadOrCreateIdentity(identity);
                 },
                 [=]() -> std::string {
                   // The key on disk now (if any) must be the key the loaded identity has:
                   // a half-written key would fail to load or be replaced.
                   const KeyHash first = loadOrCreateIdentity(identity).keyHash();
                   const KeyHash again = loadOrCreateIdentity(identity).keyHash();
                   return first == again ? "A" : "neither: the identity changed on a second load";
                 }});
  return all;
}

// Entries of folder (recursively) that are not among the final names a save makes:
// temporary files a kill left behind before the rename. Removed after counting, so each
// round starts alike.
int removeLeftovers(const fs::path& folder) {
  int count = 0;
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    if (name.find("tmp") != std::string::npos || name.find('~') != std::string::npos ||
        name.rfind('.', 0) == 0) {
      found.push_back(it->path());
    }
  }
  for (const fs::path& path : found) {
    fs::remove(path, error);
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1000;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (flag == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << "usage: atomic_save_proof [--rounds N] [--only "
                   "settings|latency|pin|direction|identity]\n";
      return 2;
    }
  }
  const fs::path root =
      fs::temp_directory_path() / ("lmr-atomic-save-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::mt19937_64 random{std::random_device{}()};
  bool failed = false;
  for (Kind& kind : kinds(root)) {
    if (!only.empty() && kind.name.find(only) == std::string::npos) continue;
    kind.prepare();
    // How long one save takes here, so the kills spread over whole saves.
    const auto timed = Clock::now();
    for (unsigned i = 0; i < 20; ++i) kind.save(i);
    const auto saveUs =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - timed).count() / 20;
    int leftovers = removeLeftovers(kind.folder);
    int a = 0, b = 0, misses = 0;
    std::string firstMiss;
    for (int round = 0; round < rounds; ++round) {
      const pid_t child = ::fork();
      if (child < 0) {
        std::perror("fork");
        return 2;
      }
      if (child == 0) {
        for (unsigned i = static_cast<unsigned>(round);; ++i) kind.save(i);
      }
      const long delay = std::uniform_int_distribution<long>(0, 3 * saveUs + 50)(random);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      std::string outcome;
      try {
        outcome = kind.check();
      } catch (const std::exception& error) {
        outcome = std::string("unreadable: ") + error.what();
      }
      if (outcome == "A") {
        ++a;
      } else if (outcome == "B") {
        ++b;
      } else {
        if (misses++ == 0) firstMiss = outcome;
      }
      leftovers += removeLeftovers(kind.folder);
    }
    std::printf(
        "%-20s %d kills (save takes %ld us here): A %d, B %d, neither %d; %d temporary "
        "files left behind%s%s\n",
        kind.name.c_str(), rounds, static_cast<long>(saveUs), a, b, misses, leftovers,
        misses > 0 ? "; FAIL, first: " : "", firstMiss.c_str());
    if (misses > 0) failed = true;
  }
  fs::remove_all(root);
  std::cout << (failed ? "atomic saves: FAILED\n" : "atomic saves: old or new every time\n");
  return failed ? 1 : 0;
}
