// The sign-on peer of a local run: the tests' fake single-sign-on
// application, serving the users of a YAML file (sso_users.h) until
// SIGINT or SIGTERM. For development only; never installed.
//   stelvo-dev-sso -hash
//       reads a password from the first line of standard input and prints
//       its salted hash, for the users file
//   stelvo-dev-sso -users FILE [-broker HOST] [-port N] [-account NAME] [-index-url URL]
//       the broker account's password comes from STELVO_SSO_PASSWORD (kept
//       off the command line, where every local user could read it)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "fakes/mqtt/sso.h"
#include "fakes/mqtt/sso_users.h"
#include "fakes/programs/stop_signal.h"

namespace {

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s -hash\n"
               "       %s -users FILE [-broker HOST] [-port N] [-account NAME] [-index-url URL]\n",
               self, self);
  return 2;
}

int PrintHash() {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::fprintf(stderr, "stelvo-dev-sso: no password on standard input\n");
    return 2;
  }
  std::printf("%s\n", fakes::HashPassword(password).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "-hash") return PrintHash();
  std::map<std::string, std::string> flags{
      {"-users", ""}, {"-broker", "127.0.0.1"}, {"-port", "8883"}, {"-account", "sso"}, {"-index-url", ""}};
  for (int i = 1; i < argc; i += 2) {
    auto it = flags.find(argv[i]);
    if (it == flags.end() || i + 1 >= argc) return Usage(argv[0]);
    it->second = argv[i + 1];
  }
  if (flags["-users"].empty()) return Usage(argv[0]);

  auto users = fakes::LoadSsoUsers(flags["-users"]);
  if (!users) {
    std::fprintf(stderr, "stelvo-dev-sso: %s\n", users.error().Text().c_str());
    return 1;
  }
  const char* password = std::getenv("STELVO_SSO_PASSWORD");
  fakes::FakeSso::Options o;
  o.host = flags["-broker"];
  o.port = std::atoi(flags["-port"].c_str());
  o.user = flags["-account"];
  o.password = password != nullptr ? password : "";
  if (!flags["-index-url"].empty()) o.index_url = flags["-index-url"];
  o.keep_history = false;

  const fakes::StopSignals stop;
  fakes::FakeSso sso(o);
  for (auto& u : *users) sso.AddUser(std::move(u));
  if (auto st = sso.Start(); !st) {
    std::fprintf(stderr, "stelvo-dev-sso: broker %s:%d: %s\n", o.host.c_str(), o.port, st.error().Text().c_str());
    return 1;
  }
  std::fprintf(stderr, "stelvo-dev-sso: serving %zu user(s) on %s:%d\n", users->size(), o.host.c_str(), o.port);
  stop.Wait();
  return 0;
}
