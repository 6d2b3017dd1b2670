/*
 * Produces increasing numeric codes from a time, a node and a step, and writes them in base 36.
 * SnowflakeCode draws from one generator per process, whose mutex protects the last millisecond
 * and the step.
 */
#include "tools/snowflake.h"

#include <algorithm>
#include <thread>

#include "framework/utils/log/log.h"

namespace tools {
namespace {
constexpr int kNodeBits = 10;
constexpr int kStepBits = 12;
constexpr std::int64_t kNodeMax = (1 << kNodeBits) - 1;
constexpr std::int64_t kStepMask = (1 << kStepBits) - 1;
// The time sits above 10 node bits and 12 step bits, a shift of 22.
constexpr int kTimeShift = kNodeBits + kStepBits;
}  // namespace

framework::errors::Result<std::unique_ptr<SnowflakeGenerator>> SnowflakeGenerator::New(std::int64_t node,
                                                                                       SnowflakeClocks clocks) {
  // A larger node would spill into the time bits.
  if (node < 0 || node > kNodeMax) {
    return framework::errors::Fail(fmt::format("Node number must be between 0 and {}", kNodeMax));
  }
  return std::unique_ptr<SnowflakeGenerator>(new SnowflakeGenerator(node, std::move(clocks)));
}

SnowflakeGenerator::SnowflakeGenerator(std::int64_t node, SnowflakeClocks clocks)
    : node_(node), clocks_(std::move(clocks)) {
  using namespace std::chrono;
  start_wall_ms_ = duration_cast<milliseconds>(clocks_.wall->Now().time_since_epoch()).count() - kSnowflakeEpochMs;
  start_mono_ = clocks_.monotonic();
}

std::int64_t SnowflakeGenerator::NowMs() const {
  using namespace std::chrono;
  // Wall time at creation plus the monotonic time elapsed since; later changes of the wall clock
  // have no effect.
  return start_wall_ms_ + duration_cast<milliseconds>(clocks_.monotonic() - start_mono_).count();
}

std::int64_t SnowflakeGenerator::Next() {
  std::lock_guard lock(mu_);
  // An injected clock could step back; never reuse an earlier millisecond.
  std::int64_t now = std::max(NowMs(), last_ms_);
  if (now == last_ms_) {
    // Wraps from 4095 to 0, which means this millisecond is used up and the loop below must reach
    // a later one before a code is issued.
    step_ = (step_ + 1) & kStepMask;
    if (step_ == 0) {
      while (now <= last_ms_) {
        std::this_thread::yield();
        now = NowMs();
      }
    }
  } else {
    step_ = 0;
  }
  last_ms_ = now;
  // The fields do not overlap, so OR joins them: time 1, node 1 and step 0 give 4194304 + 4096 =
  // 4198400.
  return (now << kTimeShift) | (node_ << kStepBits) | step_;
}

std::string FormatBase36(std::int64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  bool negative = value < 0;
  // Work on the unsigned magnitude so the smallest value does not overflow.
  auto mag = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string out;
  // Digits come out lowest first and are reversed at the end along with the sign: 71 gives "z1",
  // then "1z", and -71 gives "-1z".
  while (mag > 0) {
    out += kDigits[mag % 36];
    mag /= 36;
  }
  if (negative) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

std::string SnowflakeCode() {
  // Initialised once even when threads race on the first call, so all callers share one step
  // counter.
  static auto generator = SnowflakeGenerator::New(1);
  if (!generator) {
    framework::log::plain::Errorf("create snowflake node 1 failed, err:{}", generator.error());
    return {};
  }
  return FormatBase36((*generator)->Next());
}

}  // namespace tools
