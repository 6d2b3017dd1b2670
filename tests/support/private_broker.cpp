/*
 * Runs mosquitto as a child process out of a temporary directory that holds its password file,
 * ACL, configuration and logs. Start prepares the loopback interface, makes sure the port is free,
 * writes the files if needed, spawns the broker and polls until it accepts a connection. Stop and
 * Kill end and reap the child but leave the directory, so a later Start reuses it; the destructor
 * removes it. A positive `pid_` is what marks the broker as running, so it goes back to -1 once
 * the child has been reaped.
 */
#include "support/private_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/services.h"

// POSIX leaves this declaration to the program. Passing it on gives the children the test's own
// environment.
extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Status;

// Reads the flags first and adds to them, so the interface's other flags survive. An interface
// that is already up is left alone.
Status BringLoopbackUp() {
  // The socket only serves as a handle for the interface ioctls; nothing is sent through it.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  Status st;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
    // The text is built before close, which may change errno.
    st = Fail(std::string("SIOCGIFFLAGS: ") + std::strerror(errno));
  } else if (!(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) st = Fail(std::string("SIOCSIFFLAGS: ") + std::strerror(errno));
  }
  ::close(fd);
  return st;
}

// Makes a real connection and drops it at once, so a listening server sees a short, silent client.
bool PortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Waits for the program and returns its exit code; -1 means it could not be spawned or was ended
// by a signal.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PrivateBroker::PrivateBroker(int port) : port_(port) {
  char tmpl[] = "/tmp/stelvo-broker-XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array. On failure `dir_` stays empty,
  // which Start reports and the destructor skips.
  if (char* d = ::mkdtemp(tmpl)) dir_ = d;
}

PrivateBroker::~PrivateBroker() {
  Stop();
  // With an error code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Status PrivateBroker::Start() {
  if (Running()) return {};
  if (dir_.empty()) return Fail("no temporary directory");
  if (auto st = BringLoopbackUp(); !st) return st;
  // Without this check a foreign listener would satisfy the polling loop below, and the test would
  // talk to the wrong broker.
  if (PortOpen(port_)) {
    return Fail("port " + std::to_string(port_) + " is taken: run this test in its own network namespace");
  }
  const auto m = Mqtt();
  const std::string passwd = dir_ + "/passwd";
  if (!fs::exists(passwd)) {
    // mosquitto_passwd without -c expects the file to exist already.
    std::ofstream(passwd).close();
    for (auto [u, p] :
         {std::pair{m.user, m.password}, {m.sso_user, m.sso_password}, {m.device_user, m.device_password}}) {
      if (Run({"mosquitto_passwd", "-b", passwd, u, p}) != 0) return Fail("mosquitto_passwd failed");
    }
    fs::copy_file(SourceDir() + "/tests/fakes/mosquitto/acl", dir_ + "/acl", fs::copy_options::overwrite_existing);
    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << passwd << "\n"
         << "acl_file " << dir_ << "/acl\n"
         << "persistence false\n"
         << "user root\n"
         << "log_dest file " << dir_ << "/mosquitto.log\n";
  }
  // A named string, because `args` points into its buffer until the spawn is done.
  std::string conf = dir_ + "/mosquitto.conf";
  std::vector<char*> args = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"), conf.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid_, "mosquitto", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    return Fail(std::string("spawn mosquitto: ") + std::strerror(rc));
  }
  // 200 tries with 20 ms between them: about four seconds.
  for (int i = 0; i < 200; ++i) {
    if (PortOpen(port_)) return {};
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its pid may be reused; keeping it would let Stop signal a
      // stranger.
      pid_ = -1;
      return Fail("mosquitto exited: " + LogText());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Fail("mosquitto did not come up: " + LogText());
}

void PrivateBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void PrivateBroker::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string PrivateBroker::LogText() const {
  std::ostringstream out;
  for (const char* f : {"/mosquitto.log", "/stderr.log"}) {
    std::ifstream in(dir_ + f);
    out << in.rdbuf();
  }
  return out.str();
}

}  // namespace testsupport
