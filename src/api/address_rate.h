#pragma once
// How often each client address may do one thing: at most a given number
// of times in a window of fixed length. The table of addresses stays bounded:
// addresses whose window has ended go when it grows, and past `max_addresses`
// a new address is refused until room is made.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/tools/clock.h"

namespace api {

class AddressRate {
 public:
  AddressRate(std::chrono::seconds window, std::shared_ptr<framework::tools::Clock> clock,
              std::size_t max_addresses = 65536);

  // Counts one use by address; false when it passes per_window uses in the
  // address's current window.
  bool Allow(std::string_view address, std::size_t per_window);
  std::size_t Addresses() const;

 private:
  struct Window {
    framework::tools::TimePoint start;
    std::size_t used = 0;
  };
  void DropEnded(framework::tools::TimePoint now);

  const std::chrono::seconds window_;
  const std::size_t max_addresses_;
  std::shared_ptr<framework::tools::Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace api
