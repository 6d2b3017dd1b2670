#pragma once
// Helpers for tests that run in a network namespace of their own.
#include <string>

namespace testnet {

// Sets the loopback interface up (a new namespace starts with it down).
// Empty on success, else the reason.
std::string BringLoopbackUp();

}  // namespace testnet
