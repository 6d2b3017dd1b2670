// Every test of the development programs runs with its own broker on the
// usual address (the executable runs in a network namespace of its own).
#include <gtest/gtest.h>

#include "support/private_broker.h"

namespace {

class BrokerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(broker_.Start().has_value()) << broker_.LogText(); }
  void TearDown() override { broker_.Stop(); }

 private:
  testsupport::PrivateBroker broker_;
};

const auto* const kBroker = ::testing::AddGlobalTestEnvironment(new BrokerEnvironment);

}  // namespace
