// Starts the framework's optional MySQL layer and MQTT client "default"
// through the application object, for trying them by hand:
//   framework_middleware_demo <database> [broker address]
// The accounts are those of the local test services (scripts/services.sh env).
// Messages on "/app/demo/#" are printed; Ctrl-C ends the program.
#include <cstdio>
#include <memory>
#include <string>

#include "framework/app/app.h"
#include "framework/app/conf.h"
#include "framework/middleware/db/db.h"
#include "framework/middleware/mqtt/mqtt.h"
#include "support/services.h"

namespace app = framework::app;
namespace db = framework::middleware::db;
namespace mqtt = framework::middleware::mqtt;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <database> [broker address]\n", argv[0]);
    return 2;
  }
  const auto sql = testsupport::MySql();
  const auto broker = testsupport::Mqtt();
  const std::string address = argc > 2 ? argv[2] : "tcp://" + broker.host + ":" + std::to_string(broker.port);

  auto conf = app::Conf::New("middleware-demo", "framework middleware demo", "", "", 0, 0);
  auto dbc = std::make_shared<db::Conf>();
  dbc->Username = sql.user;
  dbc->Password = sql.password;
  dbc->Database = argv[1];
  dbc->Socket = testsupport::MySqlSocket();
  conf->UseDB(dbc);

  auto mq = std::make_shared<mqtt::Conf>();
  mq->Hello = mqtt::Message{"/app/hello/demo", "hello", false};
  mq->Will = mqtt::Message{"/app/will/demo", "gone", false};
  mq->Subs = {mqtt::Topic{"/app/demo/#"}};
  mq->Handler = [](const mqtt::Message& m, void*) {
    std::printf("%s %s\n", m.Topic.c_str(), m.Body.c_str());
    std::fflush(stdout);
    return 0;
  };
  mq->SetOpts = [address, broker](mqtt::Options o) {
    o.Brokers = {address};
    o.Username = broker.user;
    o.Password = broker.password;
    return o;
  };
  conf->UseMQTT(mq);

  auto application = app::APP::Init("middleware-demo", "dev", "", "", conf);
  return application->Run();
}
