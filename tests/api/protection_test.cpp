// Which routes need a login and which privilege, where the login check
// finds its token, and how privilege lists are read.
#include "fixture.h"

namespace {

using apitest::Answer;
using apitest::WebApiTest;

// What the matrix expects a route to demand of a request: nothing, any session, or a session whose
// privilege list holds a fitting number. kRecord stands for the recording routes, for which the
// matrix uses 9006.
enum class Guard { kPublic, kLogin, k9008, k5003, kRecord };

struct RouteCase {
  std::string method;
  // The target may carry a query, as the download route's does. Its record and file need not
  // exist, because only a 401 or 403 counts as a refusal here.
  std::string target;
  Guard guard;
};

// Every route and both static directories, in the order of the table.
const std::vector<RouteCase>& Routes() {
  // The static local is built on the first call and lives to the end of the program, so the
  // returned reference stays valid for all callers.
  static const std::vector<RouteCase> routes = {
      {"POST", "/site/captcha-image", Guard::kPublic},
      {"POST", "/site/login", Guard::kPublic},
      {"POST", "/site/refresh", Guard::kPublic},
      {"POST", "/site/login-without-captcha", Guard::kPublic},
      {"POST", "/site/logout", Guard::kLogin},
      {"POST", "/site/base-token", Guard::kLogin},
      {"POST", "/site/info", Guard::kLogin},
      {"POST", "/site/baidu-info", Guard::kLogin},
      {"POST", "/site/baidu-auth", Guard::kLogin},
      {"POST", "/site/baidu-unbind", Guard::kLogin},
      {"POST", "/basics/info", Guard::kPublic},
      {"POST", "/basics/watermark", Guard::kLogin},
      {"POST", "/basics/update", Guard::k9008},
      {"POST", "/basics/upload", Guard::k9008},
      {"POST", "/basics/storage", Guard::k9008},
      {"GET", "/upload/logo.png", Guard::kPublic},
      {"POST", "/log/list", Guard::k5003},
      {"POST", "/record/list", Guard::kRecord},
      {"POST", "/record/info", Guard::kRecord},
      {"POST", "/record/detail", Guard::kRecord},
      {"POST", "/record/modify", Guard::kRecord},
      {"POST", "/record/share", Guard::kRecord},
      {"POST", "/record/share-status", Guard::kRecord},
      {"GET", "/record/download-media?record_id=x&file_path=y", Guard::kRecord},
      {"POST", "/record/delete", Guard::kRecord},
      {"POST", "/record/back", Guard::kRecord},
      {"POST", "/record/batch", Guard::kRecord},
      {"POST", "/record/remove-medias", Guard::kRecord},
      {"POST", "/system/info", Guard::k9008},
      {"POST", "/system/networks", Guard::k9008},
      {"POST", "/system/set-network", Guard::k9008},
      {"POST", "/devices/list", Guard::k9008},
      {"POST", "/devices/add", Guard::k9008},
      {"POST", "/devices/modify", Guard::k9008},
      {"POST", "/devices/delete", Guard::k9008},
      {"POST", "/devices/init", Guard::k9008},
      {"POST", "/devices/configs", Guard::k9008},
      {"POST", "/devices/update-ftp", Guard::k9008},
      {"POST", "/devices/batch-control", Guard::k9008},
      {"POST", "/devices/update-rom", Guard::k9008},
      {"POST", "/devices/finder", Guard::k9008},
      {"POST", "/devices/pilot", Guard::k9008},
      {"POST", "/devices/get-pilot", Guard::k9008},
      {"GET", "/ftp/a.mp4", Guard::kRecord},
  };
  return routes;
}

// Gives one number that is enough for the guard, not all that would be. kLogin falls to the
// default: 1234 opens no privileged route in the table, so passing with it shows that the session
// alone was enough.
std::string RightPrivilege(Guard g) {
  switch (g) {
    case Guard::k9008:
      return "9008";
    case Guard::k5003:
      return "5003";
    case Guard::kRecord:
      return "9006";
    default:
      return "1234";
  }
}

// Looks at the HTTP status alone. A handler that rejects the "{}" body answers with an error code
// inside its envelope, and that still counts as having passed the guard.
bool Refused(const Answer& a) { return a.status == 401 || a.status == 403; }

class Protection : public WebApiTest {
 protected:
  // Every POST sends "{}", which parses but names no key, so a route's answer depends on its guard
  // first and on its own reading of the body after that.
  Answer Call(const RouteCase& r, const std::string& token) {
    return r.method == "GET" ? Get(r.target, token) : Post(r.target, "{}", token);
  }
};

// Calls each guarded route three times: without a token, with a session whose privilege fits
// nothing, and with the right one. Expecting both the refusal and the pass catches a guard that is
// too loose as well as one that is too strict.
TEST_P(Protection, MatrixOfEveryRoute) {
  // The 42 are the routes and the 2 are the static directories /upload and /ftp. A new route needs
  // a row in Routes() and a new count here, or the matrix would pass without covering it.
  ASSERT_EQ(Routes().size(), 42u + 2u) << "every route and both directories";
  for (const auto& r : Routes()) {
    SCOPED_TRACE(r.method + " " + r.target);
    Answer none = Call(r, "");
    if (r.guard == Guard::kPublic) {
      EXPECT_FALSE(Refused(none)) << none.status << " " << none.body;
      continue;  // a token changes nothing there
    }
    // No session gives 401, while a valid session that lacks the privilege gives 403 further down.
    // Both bodies are bare text, not an envelope.
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, "未授权");
    // A fresh session per call: some routes end theirs.
    Answer wrong = Call(r, Session("1234"));
    // For a login-only route the session with 1234 must already pass. For the others the same
    // session has to be stopped.
    if (r.guard == Guard::kLogin) {
      EXPECT_FALSE(Refused(wrong)) << wrong.status << " " << wrong.body;
    } else {
      EXPECT_EQ(wrong.status, 403);
      EXPECT_EQ(wrong.body, "禁止访问");
    }
    // With a teacher's serial number: a user without one owns no course.
    Answer right = Call(r, Session(RightPrivilege(r.guard), "t1"));
    EXPECT_FALSE(Refused(right)) << right.status << " " << right.body;
  }
  EXPECT_EQ(Get("/upload/logo.png").body, "PNG");
  // The session holds 9001 and is given no serial number, yet the file comes back whole: this
  // privilege does not depend on owning the course.
  EXPECT_EQ(Get("/ftp/a.mp4", Session("9001")).body, "0123456789");
}

// A browser sends its preflight OPTIONS request without the Token header, so the login check must
// not stop it. The three paths cover a login-only route, a recording route and a 9008 route.
TEST_P(Protection, PreflightWithoutTokenIsAnswered) {
  for (const char* path : {"/site/info", "/record/delete", "/devices/add"}) {
    auto r = Client().Options(path);
    // The client's result is empty when no response arrived, so it is checked before the status is
    // read through it.
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 204) << path;
  }
}

TEST_P(Protection, LoginTokenSourcesAndFailures) {
  const std::string good = Session("1234", "", 41, "王老师");
  const std::string null_user = daotest::UniqueName("tok");
  // SetRawSession stores text as it stands, which allows contents that are not a proper user: a
  // JSON null, a document cut off in the middle, and an id of the wrong type.
  SetRawSession(null_user, "null");
  const std::string broken = daotest::UniqueName("tok");
  SetRawSession(broken, "{\"id\":");
  const std::string wrong_type = daotest::UniqueName("tok");
  SetRawSession(wrong_type, "{\"id\":\"x\"}");
  struct Case {
    std::string name, target, header;
    int status;
    std::string body_start;
  };
  // A token is taken from the header first and from the query otherwise: with a good header,
  // "token=unknown" in the query does no harm. A stored null counts as no session and gives 401,
  // whereas a session that cannot be decoded is a server failure and gives 500.
  const Case cases[] = {
      {"header", "/site/info", good, 200, "{\"data\":{\"id\":41,"},
      {"query only", "/site/info?token=" + good, "", 200, "{\"data\":{\"id\":41,"},
      {"header before query", "/site/info?token=unknown", good, 200, "{\"data\":{\"id\":41,"},
      {"unknown token", "/site/info", "unknown-token", 401, "未授权"},
      {"unknown query token", "/site/info?token=unknown-token", "", 401, "未授权"},
      {"stored null", "/site/info", null_user, 401, "未授权"},
      {"undecodable", "/site/info", broken, 500, ""},
      {"wrong member type", "/site/info", wrong_type, 500, ""},
  };
  for (const auto& c : cases) {
    Answer a = Post(c.target, "{}", c.header);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_TRUE(a.body.starts_with(c.body_start)) << c.name << ": " << a.body;
    // The 500 cases have an empty body_start, which every body starts with, so the check above
    // says nothing about them. These two lines require some text, and not the 401 text.
    if (c.status == 500) {
      EXPECT_FALSE(a.body.empty()) << c.name << ": the failure's own text";
      EXPECT_NE(a.body, "未授权") << c.name;
    }
  }
  Answer token = Post("/site/base-token", "{}", good);
  // The base token is the session's own token with "basic-" in front, so the whole answer can be
  // compared as a string.
  EXPECT_EQ(token.body, R"({"data":{"token":"basic-)" + good + R"("},"message":"success","status":0})");
}

// One session per list is tried on a route that needs 9008 and on one that takes 9001, 9005 or
// 9006.
TEST_P(Protection, PrivilegeListsAreSplitTrimmedAndExact) {
  struct Case {
    std::string list;
    bool system;  // "9008"
    bool record;  // "9001", "9005" or "9006"
  };
  // Entries are split at commas, stripped of blanks and tabs, and compared whole. "5003 ,  9008\t"
  // therefore yields 9008, while "90081", "9008x" and "19006" match nothing, and a list of only
  // blanks and a comma grants nothing.
  const Case cases[] = {
      {"9008", true, false}, {"5003 ,  9008\t", true, false}, {"90081", false, false}, {"9008x,19006", false, false},
      {"", false, false},    {" , ", false, false},           {" 9001", false, true},  {"9005", false, true},
      {"9006", false, true}, {"9008,9006", true, true},
  };
  for (const auto& c : cases) {
    Answer sys = Post("/system/networks", "{}", Session(c.list));
    EXPECT_EQ(sys.status, c.system ? 200 : 403) << "'" << c.list << "'";
    // The course does not exist on purpose: an unknown course is not refused, and a refusal over
    // the course would come as a code in the envelope. The status thus shows the privilege check
    // alone.
    Answer rec = Post("/record/back", R"({"record_id":"none"})", Session(c.list));
    EXPECT_EQ(rec.status, c.record ? 200 : 403) << "'" << c.list << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(MariaDB, Protection, ::testing::Values("mysql"));

}  // namespace
