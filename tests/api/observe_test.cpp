// What an operator sees of each API request: one access line carrying the
// request id (and every other line of the request carries it too), never
// the token; and the request counted in the metrics by route and status,
// refusals included.
#include "api/observe.h"

#include "cmd/settings/list.h"
#include "fixture.h"
#include "framework/metrics/metrics.h"
#include "support/log_capture.h"
#include "support/raw_client.h"

namespace {

using apitest::Answer;
using apitest::WebApiTest;

std::string HeaderOf(const Answer& a, const std::string& name) {
  auto it = a.headers.find(name);
  return it == a.headers.end() ? "" : it->second;
}

// The value of one sample in the metrics text; -1 when it is not there.
double Sample(const std::string& series) {
  std::string text = framework::metrics::Text();
  auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + series.size() + 2));
}

class Observe : public WebApiTest {};

TEST_P(Observe, AccessLineWithUserAndRequestIdButNoToken) {
  testsupport::LogCapture log(framework::log::Level::Info);
  const std::string token = Session("9008", "", 31);
  Answer ok = Post("/site/info", "{}", token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  Answer refused = Get("/ftp/none.mp4?token=" + token + "x");
  ASSERT_EQ(refused.status, 401);

  const std::string ok_id = HeaderOf(ok, "X-Request-Id");
  ASSERT_FALSE(ok_id.empty());
  EXPECT_EQ(log.Count({"access POST /site/info 200", "user=31", "remote=127.0.0.1:", "request_id=" + ok_id}), 1)
      << testing::PrintToString(log.Lines());
  EXPECT_EQ(log.Count({"access GET /ftp/", " 401 ", "user=0", "request_id=" + HeaderOf(refused, "X-Request-Id")}), 1)
      << testing::PrintToString(log.Lines());
  // No line holds the token, not even the query's.
  EXPECT_EQ(log.Count({token}), 0) << testing::PrintToString(log.Lines());
}

TEST_P(Observe, MetricsCountEveryAnswerAndTheLineCanBeSwitchedOff) {
  const std::string ok_series = R"(stelvo_http_requests_total{method="POST",route="/basics/info",status="200"})";
  const std::string refused_series = R"(stelvo_http_requests_total{method="POST",route="/site/info",status="401"})";
  const double ok_before = std::max(0.0, Sample(ok_series));
  const double refused_before = std::max(0.0, Sample(refused_series));

  config_.Set(std::string(cmd::settings::kAccessLog.key), "false");
  testsupport::LogCapture log(framework::log::Level::Info);
  ASSERT_EQ(Post("/basics/info").status, 200);
  ASSERT_EQ(Post("/site/info").status, 401);

  EXPECT_EQ(Sample(ok_series), ok_before + 1);
  EXPECT_EQ(Sample(refused_series), refused_before + 1);
  EXPECT_GE(Sample(R"(stelvo_http_request_duration_seconds_count{route="/basics/info"})"), 1);
  EXPECT_GE(Sample("stelvo_http_admission_wait_seconds_count"), 2);
  EXPECT_EQ(log.Count({"access "}), 0) << testing::PrintToString(log.Lines());
}

// Requests no route saw (no such path, refused from the head or for their
// body's coding) have their access line and count too.
TEST_P(Observe, AnswersWithoutARouteAreLoggedAndCounted) {
  testsupport::LogCapture log(framework::log::Level::Info);
  struct Case {
    std::string request;
    std::string line;
    std::string series;
  };
  const std::vector<Case> cases = {
      {"GET /no/such/route HTTP/1.1\r\nHost: x\r\n\r\n", "access GET - 404 ",
       R"(stelvo_http_requests_total{method="GET",route="",status="404"})"},
      {"GET /site/info HTTP/1.1\r\n\r\n", "access GET - 400 ",
       R"(stelvo_http_requests_total{method="GET",route="",status="400"})"},
      {"POST /site/login HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx",
       "access POST - 415 ", R"(stelvo_http_requests_total{method="POST",route="",status="415"})"},
      {"GET /site/info HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n", "access  - 431 ",
       R"(stelvo_http_requests_total{method="",route="",status="431"})"},
      // Made-up methods share one series.
      {"BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n", "access BREW - 501 ",
       R"(stelvo_http_requests_total{method="other",route="",status="501"})"},
      {"BREW2 /pot HTTP/1.1\r\nHost: x\r\n\r\n", "access BREW2 - 501 ",
       R"(stelvo_http_requests_total{method="other",route="",status="501"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const double before = std::max(0.0, Sample(c.series));
    kittest::RawClient cli(port_);
    cli.Send(c.request);
    const auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), 1u) << cli.Received().substr(0, 200);
    const std::string& head = answers[0].head;
    const auto id_at = head.find("X-Request-Id: ");
    ASSERT_NE(id_at, std::string::npos) << head;
    const std::string id = head.substr(id_at + 14, 36);
    EXPECT_EQ(log.Count({c.line, "request_id=" + id}), 1) << testing::PrintToString(log.Lines());
    EXPECT_EQ(Sample(c.series), before + 1);
  }
  EXPECT_EQ(log.Count("[WEB]"), 0);
}

INSTANTIATE_TEST_SUITE_P(MariaDB, Observe, ::testing::Values("mysql"));

}  // namespace
