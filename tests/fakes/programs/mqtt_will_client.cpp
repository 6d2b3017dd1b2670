// A server stand-in for will tests: registers one MQTT client with the
// application-state hello ("online", retained) and will ("offline",
// retained), then waits to be killed.
//   mqtt_will_client <broker host> <password> <app name>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/protocol.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <broker host> <password> <app name>\n", argv[0]);
    return 2;
  }
  using namespace messaging;
  mqtt::ManagerOptions o;
  o.password = argv[2];
  auto* mgr = new mqtt::Manager(o);  // lives until the process is killed
  auto state = [&](const char* s) {
    protocol::APPStateInfo info;
    info.State = s;
    info.Name = argv[3];
    mqtt::Message m;
    m.Body = info.PackMQTTMsg("", m).value_or("");
    m.Retained = true;
    return m;
  };
  mqtt::Config cfg;
  cfg.Broker = argv[1];
  cfg.Hello = {state("online")};
  cfg.Wills = {state("offline")};
  cfg.SubscribeTopics = {std::make_shared<mqtt::SubscribeTopic>("/record/input/#")};
  mgr->RegisterSubscribeHandler(argv[3], 1, nullptr, cfg);
  for (;;) ::pause();
}
