// The updater end to end against a local HTTPS server (its test authority given through
// the configuration): the feed, the download, the Ed25519 check, the UI's notifications
// and the installer step, with scripted dialogs and a recording launcher in place of the
// user's display and pkexec.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/base64.h"
#include "testing/https_test_server.h"
#include "testing/log_line_collector.h"
#include "testing/temp_directory.h"
#include "updates/updater.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::LogLineCollector;
using testing::TempDirectory;

// A fresh Ed25519 key pair of the test's own.
class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  std::string publicKey() const {
    std::uint8_t raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &size);
    return base64Encode(raw);
  }
  std::string sign(const std::string& message) const {
    std::uint8_t signature[64];
    std::size_t size = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, signature, &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return base64Encode(signature);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Records what a progress window is told; closed at once when closeAtOnce is set.
class RecordingProgress : public DownloadProgress {
 public:
  RecordingProgress(std::vector<std::pair<std::uint64_t, std::uint64_t>>& seen, bool closeAtOnce,
                    std::function<void()> firstBytes)
      : seen_(seen), closeAtOnce_(closeAtOnce), firstBytes_(std::move(firstBytes)) {}
  bool update(std::uint64_t received, std::uint64_t total) override {
    seen_.emplace_back(received, total);
    if (received > 0 && firstBytes_) std::exchange(firstBytes_, nullptr)();
    return !closeAtOnce_;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>>& seen_;
  const bool closeAtOnce_;
  std::function<void()> firstBytes_;
};

class ScriptedDialogs : public UpdateDialogs {
 public:
  bool available() override { return true; }
  UpdateChoice offer(const AppcastItem&) override { return choice; }
  bool readyToInstall(const AppcastItem&) override { return true; }
  std::unique_ptr<DownloadProgress> downloadProgress(const AppcastItem&) override {
    if (!showProgress) return nullptr;
    return std::make_unique<RecordingProgress>(progressSeen, closeProgress, firstBytes);
  }
  UpdateChoice choice = UpdateChoice::Install;
  bool showProgress = false;
  bool closeProgress = false;
  std::function<void()> firstBytes;  // called once, when the download's first bytes arrive
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progressSeen;  // received, total
};

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One offered package in the feed.
struct Offer {
  std::string version = "0.8.0";
  std::string name = "lumaro-remote_0.8.0_amd64.deb";
  std::string contents = "a signed newer package";
  std::string signedContents;  // what the signature covers; empty: contents
  long lengthChange = 0;       // added to the true length in the feed
};

class UpdaterFlow : public ::testing::Test {
 protected:
  // Serves offer, runs one check with an updater that answers notification 1 with
  // "prepared" when answer is set, and returns the notifications in order.
  std::vector<int> check(const Offer& offer, bool answer = true) {
    serve(offer);
    answer_ = answer;
    if (!updater_) makeUpdater();
    updater_->runCheck(true);
    if (ui_.joinable()) ui_.join();
    const std::lock_guard lock(mutex_);
    return notifications_;
  }

  // Puts offer and a feed offering it on the server.
  void serve(const Offer& offer) {
    writeFile(site_.path() / offer.name, offer.contents);
    const std::string length =
        std::to_string(static_cast<long>(offer.contents.size()) + offer.lengthChange);
    const std::string signature =
        key_.sign(offer.signedContents.empty() ? offer.contents : offer.signedContents);
    writeFile(site_.path() / "appcast.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
              "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
              "<item><sparkle:version>" +
                  offer.version + "</sparkle:version><enclosure url=\"https://localhost:" +
                  std::to_string(server_.port()) + "/" + offer.name + "\" length=\"" + length +
                  "\" sparkle:os=\"linux\" sparkle:edSignature=\"" + signature +
                  "\"/></item></channel></rss>");
  }

  void makeUpdater() {
    UpdateConfig config;
    config.appcastUrl = "https://localhost:" + std::to_string(server_.port()) + "/appcast.xml";
    config.publicKey = key_.publicKey();
    config.caFile = server_.caFile();
    config.dataDirectory = data_.path();
    UpdatePlatform platform;
    platform.dialogs = dialogs_;
    platform.preparationLimit = 200ms;
    platform.launchInstaller = [this](const fs::path& package, const std::string&) {
      launched_.push_back(package);
      launchedContents_.push_back(readFile(package));
      return true;
    };
    updater_ = std::make_unique<Updater>(
        config, log_.logger,
        [this](int code) {
          const std::lock_guard lock(mutex_);
          notifications_.push_back(code);
          // The UI answers on its own thread, as lmr_prepare_update would.
          if (code == 1 && answer_) ui_ = std::jthread([this] { updater_->prepared(true); });
        },
        platform);
    updater_->initialise();
    ASSERT_EQ(updater_->status(),
              "WinSparkle 0.9.4: HTTPS updates with Ed25519 signature verification.");
  }

  TempDirectory site_{"lumaro-site"};
  TempDirectory data_{"lumaro-data"};
  HttpsTestServer server_{"ack", site_.path()};
  SigningKey key_;
  LogLineCollector log_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::mutex mutex_;
  std::vector<int> notifications_;
  bool answer_ = true;
  std::jthread ui_;
  std::vector<fs::path> launched_;
  std::vector<std::string> launchedContents_;
  std::unique_ptr<Updater> updater_;
};

TEST_F(UpdaterFlow, ANewerSignedPackageIsDownloadedVerifiedAndInstalledAfterTheUiPrepares) {
  EXPECT_EQ(check(Offer{}), (std::vector<int>{1, 2}));
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0], data_.path() / "Updates" / "lumaro-remote_0.8.0_amd64.deb");
  EXPECT_EQ(launchedContents_[0], "a signed newer package");
  EXPECT_TRUE(updater_->updateAvailable());
  EXPECT_EQ(log_.linesContaining("A newer version was found; download signature must still be "
                                 "verified")
                .size(),
            1u);
}

TEST_F(UpdaterFlow, RefusesABadSignatureAWrongLengthAndAnExtensionOtherThanDeb) {
  struct Case {
    const char* name;
    Offer offer;
    std::vector<int> notifications;
  };
  Offer badSignature;
  badSignature.signedContents = "another package";
  Offer longer;
  longer.lengthChange = 1;
  Offer shorter;
  shorter.lengthChange = -1;
  Offer capitals;
  capitals.name = "lumaro-remote_0.8.0_amd64.DEB";
  Offer rpm;
  rpm.name = "lumaro-remote-0.8.0.x86_64.rpm";
  // The download is refused before the UI is asked; the installer's name only when the
  // installer would be run, after the UI prepared.
  for (const Case& c : std::vector<Case>{{"bad signature", badSignature, {3}},
                                         {"feed says one byte more", longer, {3}},
                                         {"feed says one byte less", shorter, {3}},
                                         {".DEB", capitals, {1, 3}},
                                         {".rpm", rpm, {1, 3}}}) {
    SCOPED_TRACE(c.name);
    notifications_.clear();
    EXPECT_EQ(check(c.offer), c.notifications);
    EXPECT_TRUE(launched_.empty());
    if (c.notifications.size() == 1) {  // a refused download is not kept
      EXPECT_FALSE(fs::exists(data_.path() / "Updates" / c.offer.name));
    }
    updater_->recover();  // what the UI does on notification 3
  }
  EXPECT_EQ(log_.linesContaining("WinSparkle update error; see updater dialog for details").size(),
            5u);
}

TEST_F(UpdaterFlow, AnOlderOrTheSameVersionIsNotOffered) {
  for (const std::string version : {"0.6.0", "0.7.0"}) {
    Offer older;
    older.version = version;
    EXPECT_TRUE(check(older).empty());
  }
  EXPECT_EQ(log_.linesContaining("No newer update found").size(), 2u);
  EXPECT_FALSE(fs::exists(data_.path() / "Updates" / "lumaro-remote_0.8.0_amd64.deb"));
}

TEST_F(UpdaterFlow, NoAnswerInTimeRefusesAndTheNextQuestionIsRefusedUntilRecover) {
  EXPECT_EQ(check(Offer{}, false), (std::vector<int>{1, 3}));
  EXPECT_EQ(check(Offer{}, true), (std::vector<int>{1, 3, 3}));  // refused at once
  EXPECT_EQ(log_.linesContaining("Update installation blocked: preparation declined, failed or "
                                 "timed out")
                .size(),
            2u);
  EXPECT_TRUE(launched_.empty());
  updater_->recover();
  EXPECT_EQ(check(Offer{}, true), (std::vector<int>{1, 3, 3, 1, 2}));
  EXPECT_EQ(launched_.size(), 1u);
}

TEST_F(UpdaterFlow, LaterAndSkipAreDismissalsAndASkippedVersionIsNotOfferedAgain) {
  dialogs_->choice = UpdateChoice::Later;
  EXPECT_EQ(check(Offer{}), (std::vector<int>{3}));
  dialogs_->choice = UpdateChoice::Skip;
  EXPECT_EQ(check(Offer{}), (std::vector<int>{3, 3}));
  dialogs_->choice = UpdateChoice::Install;
  EXPECT_EQ(check(Offer{}), (std::vector<int>{3, 3}));
  EXPECT_EQ(log_.linesContaining("Update dialog dismissed").size(), 2u);
  EXPECT_EQ(log_.linesContaining("No newer update found").size(), 1u);
}

TEST_F(UpdaterFlow, TheDownloadShowsItsProgressAndClosingTheProgressCancels) {
  dialogs_->showProgress = true;
  Offer large;
  large.contents = std::string(3 << 20, 'p');  // arrives in many pieces
  EXPECT_EQ(check(large), (std::vector<int>{1, 2}));
  const auto& seen = dialogs_->progressSeen;
  ASSERT_GE(seen.size(), 2u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, large.contents.size());
    if (i > 0) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_LT(seen.front().first, large.contents.size());
  EXPECT_EQ(seen.back().first, large.contents.size());  // the finished download shows 100 %

  dialogs_->progressSeen.clear();
  dialogs_->closeProgress = true;
  notifications_.clear();
  EXPECT_EQ(check(large), (std::vector<int>{3}));
  EXPECT_EQ(launched_.size(), 1u);  // only the first
  EXPECT_FALSE(fs::exists(data_.path() / "Updates" / large.name));
  EXPECT_EQ(log_.linesContaining("Update download cancelled").size(), 1u);
  EXPECT_EQ(log_.linesContaining("Update dialog dismissed").size(), 1u);
}

// Closing the instance while the server holds a download half-way ends the download at
// its next progress report instead of when the server or curl's 30 s limit gives up;
// nothing is reported to a UI that is going away, and the partial package is removed.
TEST_F(UpdaterFlow, ClosingDuringAStalledDownloadCancelsIt) {
  Offer stalled;
  stalled.name = "stalled_0.8.0_amd64.deb";
  stalled.contents = std::string(256 << 10, 's');
  serve(stalled);
  std::promise<void> firstBytes;
  dialogs_->showProgress = true;
  dialogs_->firstBytes = [&] { firstBytes.set_value(); };
  makeUpdater();
  updater_->checkNow();
  firstBytes.get_future().wait();
  updater_.reset();
  EXPECT_EQ(log_.linesContaining("Update download cancelled: the program is closing").size(), 1u);
  EXPECT_TRUE(log_.linesContaining("Update download refused").empty());
  EXPECT_TRUE(notifications_.empty());
  EXPECT_FALSE(fs::exists(data_.path() / "Updates" / stalled.name));
}

}  // namespace
}  // namespace lumaro::remote
