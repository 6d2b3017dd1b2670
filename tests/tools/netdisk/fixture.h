/*
 * Gives a test a running fake drive, a scratch directory and a request context. SetUp starts the
 * fake and registers the access token first, because a client made by Client takes its address and
 * keys from that fake. TearDown stops the fake before it deletes the files.
 */
#pragma once
// A fake drive over TLS and a client pointed at it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/netdisk/fake_netdisk.h"
#include "tools/netdisk/client.h"

namespace netdisktest {

inline constexpr const char* kToken = "test-access-token-0001";

class NetdiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start().has_value());
    fake.AddAccessToken(kToken);
    dir = std::filesystem::temp_directory_path() / ("stelvo-netdisk-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    fake.Stop();
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  tools::netdisk::NetdiskClient Client(tools::netdisk::Settings settings) const {
    const auto& o = fake.GetOptions();
    return tools::netdisk::NewNetdiskClient(o.app_key, o.secret_key, "sign-key-unused", std::move(settings));
  }
  tools::netdisk::NetdiskClient Client() const { return Client(fake.ClientSettings()); }

  // A file of n bytes of a repeating, position-dependent pattern.
  std::string MakeFile(const std::string& name, std::size_t n) const {
    std::string data(n, '\0');
    // i * 131 alone repeats every 256 bytes, so full 4 MiB blocks would be identical and swapped
    // parts would go unnoticed; i / 4099 makes them differ.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    auto path = (dir / name).string();
    // The temporary stream closes here, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
  }

  fakes::netdisk::FakeNetdisk fake{[] {
    fakes::netdisk::FakeNetdisk::Options o;
    o.keep_content = true;
    return o;
  }()};
  std::filesystem::path dir;
  tools::request::Context ctx;
};

}  // namespace netdisktest
