#include "delivery/http_post.h"
#include "testing/fake_retry_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/codepage.h"
#include "common/error.h"
#include "common/text.h"
#include "delivery/mime_text.h"
#include "testing/failure.h"
#include "testing/server_process.h"
#include "testing/temp_dir.h"

namespace ostrevane::delivery {
namespace {

using testing::ReadFile;
using testing::ServerProcess;
using testing::TempDir;
using testing::WriteFile;

// What the test HTTP server received: request line and headers, body.
struct Request {
  std::string head;
  std::string body;

  std::string Line() const { return head.substr(0, head.find("\r\n")); }
  // The value of a header, "" when absent.
  std::string Header(const std::string& name) const {
    for (const std::string& line : SplitLines(head)) {
      if (IStartsWith(line, name + ":")) return Trim(line.substr(name.size() + 1));
    }
    return "";
  }
  bool Has(const std::string& name) const { return IFind(head, "\n" + name + ":") != std::string::npos; }
};

struct HttpPostTest : ::testing::Test {
  TempDir dir;
  Job job;
  ServerSettings proxy;
  TransferLimits limits;
  std::unique_ptr<ServerProcess> server;
  std::string out = dir / "http";

  void SetUp() override {
    std::filesystem::create_directories(out);
    WriteFile(dir / "a.xml", "<?xml version=\"1.0\"?>\r\n<a>Zoë</a>\r\n");
    WriteFile(dir / "b.csv", std::string("x;y\r\n\0\xff;2\r\n", 11));
    WriteFile(dir / "c.txt", "");
    job.written_files = {dir / "a.xml", dir / "b.csv", dir / "c.txt"};
    // Generous: sanitizer builds on a busy machine are slow. The tests of
    // time-outs set short limits themselves.
    limits.connect_ms = 10000;
    limits.idle_ms = 10000;
  }
  void Start(const std::string& plan, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--out", out, "--plan", plan};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<ServerProcess>("http_server.py", args);
    job.http_url = "http://127.0.0.1:" + std::to_string(server->port()) + "/in";
  }
  int Requests() const {
    int n = 0;
    while (std::filesystem::exists(out + "/req-" + std::to_string(n + 1) + ".head")) ++n;
    return n;
  }
  Request Received(int n) const {
    return {ReadFile(out + "/req-" + std::to_string(n) + ".head"),
            ReadFile(out + "/req-" + std::to_string(n) + ".body")};
  }
  std::string Failure() {
    return testing::FailureOf([&] { PostFilesWithLimits(job, proxy, limits); });
  }
};

TEST_F(HttpPostTest, OnePostPerFileInOrderWithTheRequestSettingsOfALogin) {
  Start("200");
  job.http_login = "poster";
  job.http_password = "pa:ss";
  EXPECT_EQ(Failure(), "no failure");
  ASSERT_EQ(Requests(), 3);
  for (int i = 1; i <= 3; ++i) {
    const Request r = Received(i);
    EXPECT_EQ(r.Line(), "POST /in HTTP/1.1");
    EXPECT_EQ(r.body, ReadFile(job.written_files[i - 1])) << i;
    EXPECT_EQ(r.Header("Authorization"), "Basic " + Base64("poster:pa:ss"));
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_FALSE(r.Has("Content-Encoding")) << r.head;
  }
  EXPECT_EQ(Received(1).Header("Content-Type"), "application/xml");
  EXPECT_EQ(Received(2).Header("Content-Type"), "text/csv; charset=UTF-8");
  EXPECT_EQ(Received(3).Header("Content-Type"), "text/csv; charset=UTF-8");
}

TEST_F(HttpPostTest, WithoutALoginNoCredentialsButTheContentType) {
  Start("200");
  job.http_password = "stored-but-unused";
  EXPECT_EQ(Failure(), "no failure");
  ASSERT_EQ(Requests(), 3);
  const Request r = Received(2);
  EXPECT_EQ(r.body, ReadFile(dir / "b.csv"));
  EXPECT_FALSE(r.Has("Authorization")) << r.head;
  EXPECT_FALSE(r.Has("Content-Encoding")) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "text/csv; charset=UTF-8");
}

// The 8-bit code page is run state; every case sets it and the end of the
// test gives back the default.
struct AnsiCodePageReset {
  ~AnsiCodePageReset() { SetAnsiCodePage(""); }
};

TEST_F(HttpPostTest, TheContentTypeSaysWhatEachFileIsWithOrWithoutALogin) {
  AnsiCodePageReset reset;
  const struct {
    const char* ansi_code_page;
    uint8_t csv_code_page;
    std::string bytes;
    const char* content_type;
  } cases[] = {
      {"", 1, std::string("\xFF\xFEx\0;\0y\0\r\0\n\0", 12), "text/csv; charset=utf-16"},
      {"CP1252", 1, std::string("\xFF\xFEx\0\r\0\n\0", 8), "text/csv; charset=utf-16"},
      {"", 0, "x;y\r\n\xC3\xBC;1\r\n", "text/csv; charset=UTF-8"},
      {"CP1252", 0, "x;y\r\n\xFC;1\r\n", "text/csv; charset=windows-1252"},
      {"ISO-8859-2", 255, "x\r\n\xB1\r\n", "text/csv; charset=ISO-8859-2"},
      {"CP1252", 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>", "application/xml"},
      {"", 1, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>", "application/xml"},
      {"", 0, "<?xm", "text/csv; charset=UTF-8"},  // too short for a declaration
  };
  for (const char* login : {"", "poster"}) {
    for (const auto& c : cases) {
      std::filesystem::remove_all(out);
      std::filesystem::create_directories(out);
      Start("200");
      SetAnsiCodePage(c.ansi_code_page);
      job.csv_code_page = c.csv_code_page;
      job.http_login = login;
      WriteFile(dir / "file", c.bytes);
      job.written_files = {dir / "file"};
      EXPECT_EQ(Failure(), "no failure") << c.content_type;
      ASSERT_EQ(Requests(), 1);
      const Request r = Received(1);
      EXPECT_EQ(r.Header("Content-Type"), c.content_type) << login << " " << c.ansi_code_page;
      EXPECT_FALSE(r.Has("Content-Encoding")) << r.head;
      EXPECT_TRUE(r.body == c.bytes) << c.content_type;
    }
  }
}

TEST_F(HttpPostTest, AnyStatusOutside2xxFailsWithTheStatusLineAndStopsTheLoop) {
  struct { const char* plan; const char* login; const char* failure; int requests;
  } cases[] = {
      {"200,404,200", "", "HTTP/1.0 404 Not Found", 2},
      {"302", "", "HTTP/1.0 302 Found", 1},
      {"304", "", "HTTP/1.0 304 Not Modified", 1},
      {"401", "poster", "HTTP/1.0 401 Unauthorized", 1},
      {"201,500", "", "HTTP/1.0 500 Internal Server Error", 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    Start(c.plan);
    job.http_login = c.login;
    job.http_password = "secret-pw";
    const std::string failure = Failure();
    EXPECT_EQ(failure, "EHTTPError: HTTP POST to " + job.http_url + ": " + c.failure) << c.plan;
    EXPECT_EQ(Requests(), c.requests) << c.plan;
  }
}

TEST_F(HttpPostTest, TheProxyGetsBasicCredentialsUpFrontOnlyWithAuth) {
  Start("200");
  const std::string proxy_out = dir / "proxy";
  std::filesystem::create_directories(proxy_out);
  ServerProcess p("http_proxy.py", {"--out", proxy_out, "--require", "pxuser:pxpass"});
  proxy.server = "127.0.0.1";
  proxy.port = p.port() + 65536;  // only the low 16 bits count
  proxy.login = "pxuser";
  proxy.password = "pxpass";
  job.written_files = {dir / "a.xml"};
  const std::string basic = "Basic " + Base64("pxuser:pxpass");
  const std::string target = "POST " + job.http_url + " ";

  proxy.auth = true;
  EXPECT_EQ(Failure(), "no failure");
  EXPECT_EQ(ReadFile(proxy_out + "/events.log"), target + basic + "\n");

  proxy.auth = false;  // credentials only once the proxy asks with 407
  EXPECT_EQ(Failure(), "no failure");
  EXPECT_EQ(ReadFile(proxy_out + "/events.log"),
            target + basic + "\n" + target + "-\n" + target + basic + "\n");
  ASSERT_EQ(Requests(), 2);
  EXPECT_EQ(Received(2).body, ReadFile(dir / "a.xml"));

  proxy.login = "";  // no proxy login: nothing to offer, the 407 fails the job
  const std::string failure = Failure();
  EXPECT_EQ(failure, "EHTTPError: HTTP POST to " + job.http_url +
                         ": HTTP/1.1 407 Proxy Authentication Required");
}

TEST_F(HttpPostTest, HttpsOnlyWhereTheSchemeSaysSo) {
  const TempDir certs;
  const testing::TestCertificate cert = testing::MakeTestCertificate(certs.path());
  Start("200", {"--cert", cert.cert, "--key", cert.key});
  job.http_url = "HTTPS://127.0.0.1:" + std::to_string(server->port()) + "/in";
  job.written_files = {dir / "a.xml"};
  limits.ca_file = cert.cert;
  EXPECT_EQ(Failure(), "no failure");
  ASSERT_EQ(Requests(), 1);
  EXPECT_EQ(Received(1).body, ReadFile(dir / "a.xml"));

  // Through a proxy the TLS connection is tunnelled with CONNECT.
  const std::string proxy_out = dir / "proxy";
  std::filesystem::create_directories(proxy_out);
  ServerProcess p("http_proxy.py", {"--out", proxy_out});
  proxy = {"127.0.0.1", "pxuser", "pxpass", p.port(), true};
  EXPECT_EQ(Failure(), "no failure");
  EXPECT_EQ(ReadFile(proxy_out + "/events.log"),
            "CONNECT 127.0.0.1:" + std::to_string(server->port()) + " Basic " + Base64("pxuser:pxpass") + "\n");
  EXPECT_EQ(Requests(), 2);

  limits.ca_file = dir / "no-such-ca.pem";  // the server's certificate is checked
  proxy = {};
  EXPECT_EQ(Failure().rfind("EHTTPError: ", 0), 0u);
  EXPECT_EQ(Requests(), 2);
}

// Failures name the URL they were about (written "URL" in the table),
// without the login and password it may hold.
TEST_F(HttpPostTest, BadInput) {
  const std::string unused = std::to_string(testing::UnusedPort());
  struct {
    const char* plan;
    std::string url;
    bool delete_second;
    std::string failure_start;
    int requests;
  } cases[] = {
      {"200", "127.0.0.1:PORT/in", false, "no failure", 3},  // no scheme: plain HTTP
      {"200", "http://127.0.0.1:PORT/in?next=https://elsewhere", false, "no failure", 3},
      {"200", "http://127.0.0.1:" + unused + "/in", false,
       "EHTTPError: HTTP POST to URL: Failed to connect", 0},
      {"200", "http://bob:pw-in-url@127.0.0.1:" + unused + "/in", false,
       "EHTTPError: HTTP POST to http://127.0.0.1:" + unused + "/in: Failed to connect", 0},
      {"hang", "", false,
       "EHTTPError: HTTP POST to URL: Timed out: the server sent nothing for 1000 ms", 1},
      {"close", "", false, "EHTTPError: HTTP POST to URL: ", 1},
      {"200", "", true, "EFOpenError: Cannot open file \"", 1},
      {"200", "ftp://127.0.0.1:PORT/in", false, "EHTTPError: HTTP POST to URL: ", 0},
      {"200", " ", false, "EHTTPError: no HTTP server is set in settings.ini", 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    SetUp();
    if (std::string(c.plan) == "hang") limits.idle_ms = 1000;
    Start(c.plan);
    if (!c.url.empty()) job.http_url = ReplaceAll(c.url, "PORT", std::to_string(server->port()));
    if (c.delete_second) std::filesystem::remove(dir / "b.csv");
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = Failure();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.plan;
    EXPECT_EQ(failure.rfind(ReplaceAll(c.failure_start, "URL", job.http_url), 0), 0u)
        << job.http_url << " " << c.plan << ": " << failure;
    EXPECT_EQ(failure.find("pw-in-url"), std::string::npos) << failure;
    EXPECT_EQ(Requests(), c.requests) << job.http_url << " " << c.plan;
  }
}

TEST(UrlWithoutCredentialsTest, TakesOutOnlyTheUserPart) {
  const char* cases[][2] = {
      {"http://bob:secret@host:8080/in", "http://host:8080/in"},
      {"https://bob@host/in?mail=a@b", "https://host/in?mail=a@b"},
      {"http://a@b:c@host", "http://host"},
      {"bob:secret@host/in", "host/in"},
      {"http://host/in?mail=a@b#x@y", "http://host/in?mail=a@b#x@y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlWithoutCredentials(c[0]), c[1]) << c[0];
}

TEST_F(HttpPostTest, RetriesPostEachFileUntilAcceptedAndNeverAgain) {
  struct {
    const char* plan;  // one answer per request
    const char* failure;
    int requests;
    std::vector<int> body_of;  // the file each request carried
    size_t notes;
  } cases[] = {
      // The second file meets a busy server twice; the first is not sent again.
      {"200,503,429,200", "no failure", 5, {0, 1, 1, 1, 2}, 2},
      {"200,408,200", "no failure", 4, {0, 1, 1, 2}, 1},
      {"200,404", "EHTTPError: HTTP POST to URL: HTTP/1.0 404 Not Found", 2, {0, 1}, 0},
      {"401", "EHTTPError: HTTP POST to URL: HTTP/1.0 401 Unauthorized", 1, {0}, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    Start(c.plan);
    FakeRetryClock clock;
    std::vector<std::string> notes;
    const std::string failure = testing::FailureOf(
        [&] { PostFilesWithRetries(job, proxy, limits, FakeRetries(3, clock, notes)); });
    EXPECT_EQ(failure, ReplaceAll(c.failure, "URL", job.http_url)) << c.plan;
    ASSERT_EQ(Requests(), c.requests) << c.plan;
    for (int i = 0; i < c.requests; ++i)
      EXPECT_EQ(Received(i + 1).body, ReadFile(job.written_files[c.body_of[i]])) << c.plan << " " << i;
    EXPECT_EQ(notes.size(), c.notes) << c.plan;
  }
}
}  // namespace
}  // namespace ostrevane::delivery
