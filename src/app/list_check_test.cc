// Mistakes in a list, -check's verdict and secrets in every output, on the
// real executable: a mistake ends the run before any job with a message
// naming the line, the option and the fix; -check fails when it shows an
// error; no secret reaches the console, the logs or RESULT.json.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "testing/run_program.h"
#include "testing/sqlite_db.h"
#include "testing/temp_dir.h"

namespace ostrevane {
namespace {

using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

// A folder with a small SQLite database, its data-link file and SQL, a
// report template, and settings.ini with UTF-8 logs.
struct ListCheckTest : ::testing::Test {
  TempDir dir;
  ListCheckTest() {
    testing::CreateSqliteDatabase(dir / "t.db", R"(
      CREATE TABLE items (id INTEGER, name VARCHAR(20));
      INSERT INTO items VALUES (1, 'one'), (2, 'a' || char(9) || 'b');)");
    testing::WriteUdlFile(dir / "t.udl", testing::SqliteConnectionString("t.db"));
    testing::WriteUdlFile(dir / "pg.udl", "Provider=PostgreSQL;User ID=u");
    WriteFile(dir / "items.sql", "SELECT id, name FROM items ORDER BY id");
    WriteFile(dir / "t.tpl", "{{#records}}{{/records}}");
    Settings("");
  }
  void Settings(const std::string& more) {
    WriteFile(dir / "settings.ini", "[Ostrevane]\nlog_encoding=utf-8\n" + more);
  }
  testing::ProgramResult Run(const std::string& list, std::vector<std::string> args = {}) {
    WriteFile(dir / "jobs.txt", list);
    args.insert(args.begin(), "-list:jobs.txt");
    std::filesystem::remove_all(dir / "log");
    return RunProgram(args, dir.path(), dir.path());
  }
  // The console, the log and error files and RESULT.json of the last run.
  std::string AllOutput(const testing::ProgramResult& r) {
    std::string all = r.out;
    if (std::filesystem::exists(dir / "log"))
      for (const auto& e : std::filesystem::directory_iterator(dir / "log"))
        all += "\n" + e.path().filename().string() + ":\n" + ReadFile(e.path().string());
    return all;
  }
};

// Each mistake stops the run before any job: exit status 2, RESULT.TXT
// "ERROR", no file written, and one line naming the list line and option.
TEST_F(ListCheckTest, MistakesInTheListEndTheRunNamingLineAndOption) {
  const std::string job = "-udl:t.udl -sql:items.sql -tocsv:out/a.csv ";
  const std::string spaces =
      "; options are separated by spaces, and no file name, folder or recipient holds a TAB or "
      "another control character";
  struct {
    std::string what, list, message;
  } cases[] = {
      {"missing report template", job + "-mail:ops@example.com -frtemplate:none.tpl",
       "jobs.txt, line 1: File " + dir / "none.tpl" + " does not exist"},
      {"template before -mail", job + "-frtemplate:t.tpl -mail:ops@example.com",
       "jobs.txt, line 1: -frtemplate is given before -mail, which clears it; write -mail first: "
       "-mail:RECIPIENTS -frtemplate:FILE"},
      {"template below a -mail line", job + "-mail:ops@example.com\n\n-frtemplate:t.tpl",
       "jobs.txt, line 3: -frtemplate without -mail: this line takes -mail from line 1 together "
       "with its template, which replaces this one; give -mail on this line: "
       "-mail:RECIPIENTS -frtemplate:FILE"},
      {"template that nothing mails", job + "-frtemplate:t.tpl",
       "jobs.txt, line 1: -frtemplate without -mail: nothing mails the report; give -mail on "
       "this line: -mail:RECIPIENTS -frtemplate:FILE"},
      {"TAB after a file name template", "-udl:t.udl -sql:items.sql -tocsv:t.csv\t-mail:ops@x.org",
       "jobs.txt, line 1: option -tocsv: the value \"t.csv\\t-mail:ops@x.org\" holds a TAB" +
           spaces},
      {"TAB after a recipient", job + "-mail:ops@example.com\t-http",
       "jobs.txt, line 1: option -mail: the value \"ops@example.com\\t-http\" holds a TAB" + spaces},
      {"TAB after an SQL file name", "-udl:t.udl -sql:items.sql\t-tocsv:out/a.csv",
       "jobs.txt, line 1: option -sql: the value \"items.sql\\t-tocsv:out/a.csv\" holds a TAB" +
           spaces},
      {"TAB after a folder", job + "-ftpdir:in\t-mail:ops@example.com",
       "jobs.txt, line 1: option -ftpdir: the value \"in\\t-mail:ops@example.com\" holds a TAB" +
           spaces},
      {"TAB after a data-link file name", "-udl:t.udl\t-sql:items.sql -tocsv:out/a.csv",
       "jobs.txt, line 1: option -udl: the value \"t.udl\\t-sql:items.sql\" holds a TAB" + spaces},
      {"literal TAB separator at the end of a line", job + "-csvformat:\t",
       "jobs.txt, line 1: option -csvformat: no separator given; for a TAB write -csvformat:\\t "
       "(a TAB at the end of a line is removed with the line's blanks)"},
      {"TAB instead of a space after -csvformat", job + "-csvformat:;\t-fdf:YYYY",
       "jobs.txt, line 1: option -csvformat: \";\\t-fdf:YYYY\" is more than a separator and a "
       "quote character; write \\t for a TAB, and separate options by spaces"},
  };
  for (const auto& c : cases) {
    const auto r = Run(c.list + "\n");
    EXPECT_EQ(r.exit_code, 2) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("Exception: " + c.message + "\n"), std::string::npos)
        << c.what << "\n" << r.out;
    EXPECT_EQ(ReadFile(dir / "log/RESULT.TXT"), "ERROR") << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "t.csv\t-mail:ops@x.org")) << c.what;
  }
}

// "\t" is a TAB as separator or quote character; a literal TAB within the
// line is one too. A value holding the separator is quoted as ever.
TEST_F(ListCheckTest, TabSeparatedFiles) {
  struct {
    std::string format, file;
  } cases[] = {
      {"-csvformat:\\t", "1\tone\r\n2\t\"a\tb\""},
      {"-csvformat:\\t'", "1\tone\r\n2\t'a\tb'"},
      {"-csvformat:\t", "1\tone\r\n2\t\"a\tb\""},  // a literal TAB, then a space
      {"-csvformat:,\\t", "1,one\r\n2,\ta\t\tb\t"},  // TAB as the quote
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "out");
    const auto r = Run("-udl:t.udl -sql:items.sql -tocsv:out/a.tsv -csvcp:0 " + c.format +
                       " -fdf:YYYY\n");
    EXPECT_EQ(r.exit_code, 0) << c.format << "\n" << r.out;
    EXPECT_EQ(ReadFile(dir / "out/a.tsv"), c.file) << c.format;
  }
  const auto check = Run("-udl:t.udl -sql:items.sql -tocsv:out/a.tsv -csvformat:\\t\n", {"-check"});
  EXPECT_NE(check.out.find("  csv format     separator \"\\t\", quote \"\"\", code page 1"),
            std::string::npos)
      << check.out;
}

// -check fails when it shows an error line, and shows where the SQL and
// template files were found.
TEST_F(ListCheckTest, CheckIsAVerdict) {
  const std::string list =
      "-udl:t.udl -sql:items.sql -tocsv:out/a.csv -mail:ops@example.com -frtemplate:t.tpl\n"
      "-sql:items.sql -tocsv:out/b.csv\n";
  auto r = Run(list, {"-check"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("  error          no SMTP server is set in settings.ini\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n2 jobs would fail: see their error lines\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  sql            " + dir / "items.sql (38 bytes)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(template " + dir / "t.tpl)\n"), std::string::npos) << r.out;

  Settings("[Mail]\nSMTPServer=127.0.0.1\nSender=reports@example.com\n");
  r = Run(list, {"-check"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

// A secret written into a list line, a data-link file or a server of
// settings.ini appears nowhere: not in -check's listing, not in a start
// error (console, log, error file, RESULT.json), not in a job's error
// line, not in RESULT.json's list lines.
TEST_F(ListCheckTest, SecretsStayOutOfEveryOutput) {
  testing::WriteUdlFile(dir / "url.udl",
                        "Provider=PostgreSQL;dbname=postgresql://ann:Hunter2@db/sales");
  Settings("[HTTP]\nServer=http://ann:Hunter2@127.0.0.1:1/up\n[FTP]\nServer=ann:Hunter2@ftp.example\n"
           "[SFTP]\nServer=sftp://ann:Hunter2@127.0.0.1:1\n");
  WriteFile(dir / "params.sql",
            "SELECT id FROM items WHERE :password IS NOT NULL AND :api_token IS NOT NULL");
  const std::string job = "-udl:t.udl -sql:items.sql -tocsv:out/a.csv ";
  struct {
    std::string what, list;
    int check_exit;
    std::string check_shows;  // what -check shows in the secret's place
    int run_exit;             // -1: the list is only checked
    std::string run_shows;
  } cases[] = {
      {"password in -ds", "-udl:pg.udl -ds:\"127.0.0.1:1;Password=Hunter2\" -sql:items.sql", 0,
       "  data source    127.0.0.1:1;Password=***\n", 1, "-ds:127.0.0.1:1;Password=***"},
      {"login in -ds", "-udl:pg.udl -ds:ann:Hunter2@127.0.0.1:1 -sql:items.sql", 0,
       "Data Source=ann:***@127.0.0.1:1\n", -1, ""},
      {"secret parameters",
       "-udl:t.udl -sql:params.sql -tocsv:out/a.csv -params:password=Hunter2;api_token=Hunter2",
       0, "  param          api_token = ***\n", 0, "-params:password=***;api_token=***"},
      {"URL login in a data-link file", "-udl:url.udl -sql:items.sql", 0,
       "dbname=postgresql://ann:***@db/sales", -1, ""},
      {"unknown option", "-udl:t.udl -dss:x;Password=Hunter2", 2,
       "unknown option \"-dss:x;Password=***\"", 2, "unknown option \"-dss:x;Password=***\""},
      {"unclosed quote", "-udl:t.udl -ds:\"x;Password=Hunter2", 2, "x;Password=***", 2,
       "x;Password=***"},
      {"unclosed quote in the value", "-udl:t.udl -ds:x;Password=\"Hunter2 -sql:items.sql", 2,
       "insulator '\"':\\r\\n***", 2, "insulator '\"':\\r\\n***"},
      {"server logins", job + "-http\n-clear " + job + "-ftp\n-clear " + job + "-sftp", 0,
       "  ftp            ann:***@ftp.example (folder none)\n", 1,
       "Invalid FTP server \"ann:***@ftp.example\""},
  };
  for (const auto& c : cases) {
    for (bool check : {true, false}) {
      if (!check && c.run_exit < 0) continue;
      const auto r = Run(c.list + "\n", check ? std::vector<std::string>{"-check"}
                                               : std::vector<std::string>{});
      const std::string all = AllOutput(r);
      const std::string mode = check ? " (-check)" : " (run)";
      EXPECT_EQ(all.find("Hunter2"), std::string::npos) << c.what << mode << "\n" << all;
      EXPECT_NE(all.find(check ? c.check_shows : c.run_shows), std::string::npos)
          << c.what << mode << "\n" << all;
      EXPECT_EQ(r.exit_code, check ? c.check_exit : c.run_exit) << c.what << mode;
    }
  }
}

}  // namespace
}  // namespace ostrevane
