// The recovery's flags come back down on every way out, a throw included.
#include "internal/watcher/scoped_flags.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace watchertest {
namespace {

using internal::watcher::RaisedFlag;
using internal::watcher::RunGate;

// The throw unwinds the guard before the handler body is entered, so the check after the try block
// sees the state its destructor left.
TEST(RaisedFlagGuard, LoweredUnlessKeptAndNeverLoweredByOneThatDidNotRaiseIt) {
  std::atomic<bool> lost{false};
  try {
    RaisedFlag flag(lost);
    ASSERT_TRUE(flag.Raised());
    EXPECT_TRUE(lost);
    throw std::runtime_error("post failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lost) << "a throw before the retry was queued left the flag up";
  {
    RaisedFlag flag(lost);
    // Keep leaves the flag up past the guard's scope, and the next block needs it up to show a
    // guard that finds it already raised.
    flag.Keep();
  }
  EXPECT_TRUE(lost);
  {
    RaisedFlag second(lost);
    EXPECT_FALSE(second.Raised());
  }
  EXPECT_TRUE(lost) << "a second loss lowered the flag the first one holds";
}

TEST(RunGateTurns, OneAtATimeRequestsMeanwhileRunOnceMoreAThrowGivesTheTurnBack) {
  RunGate gate;
  {
    auto turn = gate.Enter();
    ASSERT_TRUE(turn);
    EXPECT_FALSE(gate.Enter());
    // Two refused entries merge into one pending request, so Again answers true once and then
    // false.
    EXPECT_FALSE(gate.Enter());
    EXPECT_TRUE(turn->Again()) << "requests meanwhile";
    EXPECT_FALSE(turn->Again()) << "two requests ran twice more";
    // The false from Again has already ended the turn, although turn is still in scope.
    EXPECT_FALSE(gate.Running());
  }
  EXPECT_FALSE(gate.Running());
  try {
    auto turn = gate.Enter();
    ASSERT_TRUE(turn);
    EXPECT_FALSE(gate.Enter());
    throw std::runtime_error("walk failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(gate.Running()) << "after a throw every later request would only be queued";
  auto turn = gate.Enter();
  ASSERT_TRUE(turn);
  EXPECT_FALSE(turn->Again()) << "the request the thrown turn carried went with it";
}

}  // namespace
}  // namespace watchertest
