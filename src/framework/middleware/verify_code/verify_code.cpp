#include "framework/middleware/verify_code/verify_code.h"

// Placeholder until the captcha drawer lands.
namespace framework::middleware::verify_code {
Conf NewConf(std::chrono::seconds expire) { return Conf{expire}; }
void Init(const Conf&) {}
errors::Result<Code> GenerateCode() { return errors::Fail("verify codes are not available"); }
bool VerifyCode(std::string_view, std::string_view) { return false; }
}  // namespace framework::middleware::verify_code
