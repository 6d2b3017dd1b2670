#include "framework/middleware/auth/login.h"

// Placeholder until the login table lands.
namespace framework::middleware::auth {
void Init() {}
void SetTokenLen(int) {}
}  // namespace framework::middleware::auth
