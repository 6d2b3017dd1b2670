/*
 * Lets the network backends run without touching the real machine. SetUp makes a fresh directory
 * that stands in for the host's root, and MakeHost() hands a service that root together with a
 * scripted command runner, a card list held by the fixture, a clock that stands still and a sleep
 * that only counts. Tests first lay out files and command outputs, then make the host, and
 * afterwards read back the files, the commands run and the time slept.
 */
#pragma once
// A temporary host root, a recording command runner and a fixed card listing
// for the network backends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/utils/log/log.h"
#include "internal/network/host.h"
#include "support/recording_runner.h"
#include "tools/log_capture.h"

namespace networktest {

namespace fs = std::filesystem;

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the counter keeps apart the tests
    // within one process.
    static std::atomic<int> counter{0};
    root_ =
        fs::temp_directory_path() / ("network_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(root_);
    runner_ = std::make_shared<testsupport::RecordingRunner>();
    framework::log::SetLevel(framework::log::Level::Debug);
  }
  void TearDown() override {
    framework::log::SetLevel(framework::log::Level::Info);
    fs::remove_all(root_);
  }

  internal::network::Host MakeHost() {
    internal::network::Host h;
    h.Root = root_;
    // The pointer is copied here, so a test that swaps runner_ for its own has to do so before
    // MakeHost().
    h.Runner = runner_;
    // Reads interfaces_ at each call, so a test can change the list after its service is built.
    // Like Sleep, it captures the fixture, which must outlive the host.
    h.Interfaces = [this]() -> framework::errors::Result<std::vector<internal::network::NetInterface>> {
      return interfaces_;
    };
    h.Sleep = [this](std::chrono::milliseconds d) { slept_ms_ += d.count(); };
    // Fixed at 2023-11-14 22:13:20 UTC, so that written timestamps can be predicted.
    h.Now = [] { return std::chrono::system_clock::from_time_t(1700000000); };
    return h;
  }

  // The leading slash has to go: joining a path with an absolute one discards the left side, which
  // would lead to the machine's real files. "/etc/netplan" becomes "etc/netplan" below root_. An
  // empty string throws.
  fs::path P(const std::string& abs) const { return root_ / abs.substr(1); }
  void Write(const std::string& abs, const std::string& text) {
    fs::create_directories(P(abs).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line runs. Existing content is replaced.
    std::ofstream(P(abs), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so a test can't tell the two apart by this.
  std::string Read(const std::string& abs) const {
    std::ifstream in(P(abs), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  mode_t Mode(const std::string& abs) const {
    // Zeroed first, so a file that can't be examined gives mode 0 instead of garbage.
    struct stat st {};
    ::stat(P(abs).c_str(), &st);
    return st.st_mode & 07777;
  }
  // A card under /sys/class/net with its MAC address and state.
  void AddCard(const std::string& name, const std::string& mac, const std::string& state) {
    Write("/sys/class/net/" + name + "/address", mac + "\n");
    Write("/sys/class/net/" + name + "/operstate", state + "\n");
  }
  std::string ScriptPath() const { return P("/etc/network/if-up.d/morvale-route").string(); }
  // Compares whole command lines, arguments included; a part of a line does not match.
  bool Ran(const std::string& line) const {
    for (const auto& l : runner_->Lines()) {
      if (l == line) return true;
    }
    return false;
  }

 public:
  static bool Has(const std::vector<std::string>& lines, const std::string& text);

 protected:
  fs::path root_;
  std::shared_ptr<testsupport::RecordingRunner> runner_;
  std::vector<internal::network::NetInterface> interfaces_;
  // Atomic because a service may also sleep on its background thread while the test reads the sum.
  std::atomic<long long> slept_ms_{0};
};

inline bool HostFixture::Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l == text) return true;
  }
  return false;
}
// For plain TEST bodies, which have no fixture to call the member through.
inline bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return HostFixture::Has(lines, text);
}

// "route -n" as net-tools prints it.
inline std::string RouteTable(const std::vector<std::string>& rows) {
  // Two heading lines come before the rows, as a parser of the real command has to skip them.
  std::string out =
      "Kernel IP routing table\n"
      "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";
  for (const auto& r : rows) out += r + "\n";
  return out;
}

}  // namespace networktest
