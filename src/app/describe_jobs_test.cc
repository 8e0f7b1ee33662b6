#include <gtest/gtest.h>

#include <algorithm>

#include "control/list_file.h"
#include "control/options.h"

namespace ostrevane {
namespace {

TEST(DescribeJobsTest, OneBlockPerJobWithoutPasswords) {
  std::vector<Job> jobs(2);
  Job& a = jobs[0];
  ResetOptions(a);
  SetDefaultFormats(a);
  a.run_number = 1, a.list_line_number = 3;
  a.connection_string =
      "Provider=PostgreSQL;Data Source=db1;User ID=u;Password=\"se;cret\"; Data Source=SRV01";
  a.data_source = "SRV01";
  a.data_source_name = "Sales";
  a.sql = "select 1\r\n";
  a.sql_file = "/srv/jobs/q.sql";
  a.per_record_sql = "x";
  a.csv_path = "out\\?DATE.csv";
  a.xml_path = "o.xml";
  a.xml_template = "t.xml";
  a.mail_to = "ops@example.com";
  a.report_template = "/srv/jobs/t1";
  a.http_url = "http://h/up";
  a.http_password = "httpsecret";
  a.ftp_server = "ftp.example";
  a.ftp_password = "ftpsecret";
  a.csv_fields = {{"ID", "yyyy-mm-dd hh:nn:ss"}};
  a.sql_parameters = {{"a", "1=2"}, {"b\n", ""}};
  Job& b = jobs[1];
  ResetOptions(b);
  b.run_number = 2, b.list_line_number = 7;
  b.data_source = "x.db";
  b.data_source_name = "x.db";

  const std::vector<std::string> expected = {
      "job 1, list line 3",
      "  kind           result (writes files)",
      "  connection     Provider=PostgreSQL;Data Source=db1;User ID=u;Password=***; Data "
      "Source=SRV01",
      "  data source    SRV01 (Sales)",
      "  sql            /srv/jobs/q.sql (10 bytes)",
      "  post-rec sql   1 byte",
      "  csv            out\\?DATE.csv",
      "  xml            o.xml",
      "  xml template   t.xml (no XML output)",
      "  csv format     separator \";\", quote \"\"\", code page 1 (UTF-16LE)",
      "  ?DATE ?TIME    \"YYYYMMDD\" \"HHNNSSZZZ\"",
      "  mail           ops@example.com (template /srv/jobs/t1)",
      "  http           http://h/up",
      "  ftp            ftp.example (folder none)",
      "  field          ID = yyyy-mm-dd hh:nn:ss",
      "  param          a = 1=2",
      "  param          b\\n = ",
      "",
      "job 2, list line 7",
      "  kind           script (no result file: the SQL runs as batches)",
      "  connection     none",
      "  data source    x.db",
      "  sql            none",
      "  csv format     separator none, quote none, code page 255 (8-bit)",
      "  ?DATE ?TIME    none none",
      "  delivery       none",
      "",
      "2 jobs",
  };
  MailSettings mail;
  mail.server = "smtp.example";
  mail.sender = "Reports <reports@example.com>";
  const JobListing listing = DescribeJobs(jobs, mail);
  EXPECT_EQ(listing.lines, expected);
  EXPECT_EQ(listing.failing_jobs, 0);
  EXPECT_EQ(DescribeJobs({}, mail).lines, std::vector<std::string>{"0 jobs"});
}

// Every line that shows an option, a data source, a server or a connection
// string shows it masked.
TEST(DescribeJobsTest, SecretsAreMaskedWhereverTheyStand) {
  Job job;
  ResetOptions(job);
  SetDefaultFormats(job);
  job.connection_string =
      "Provider=PostgreSQL;dbname=postgresql://ann:Hunter2@db/sales; Data Source=127.0.0.1:54329;"
      "Password=Hunter2";
  job.data_source = "127.0.0.1:54329;Password=Hunter2";
  job.data_source_name = job.data_source;
  job.csv_path = "a.csv";
  job.mail_to = "ops@example.com";
  job.http_url = "http://ann:Hunter2@files.example/up";
  job.ftp_server = "ann:Hunter2@ftp.example";
  job.sftp_server = "sftp://ann:Hunter2@ssh.example";
  job.sql_parameters = {{"password", "Hunter2"}, {"API_TOKEN", "Hunter2"},
                        {"client_secret", "Hunter2"}, {"pwd", "Hunter2"},
                        {"target", "https://ann:Hunter2@h/"}, {"region", "north"}};
  MailSettings mail;
  mail.server = "smtp.example";
  mail.sender = "reports@example.com";
  std::string all;
  for (const std::string& line : DescribeJobs({job}, mail).lines) all += line + "\n";
  EXPECT_EQ(all.find("Hunter2"), std::string::npos) << all;
  for (const char* shown :
       {"  data source    127.0.0.1:54329;Password=***\n", "  http           http://ann:***@files.example/up\n",
        "  ftp            ann:***@ftp.example (folder none)\n",
        "  sftp           sftp://ann:***@ssh.example (folder none)\n", "  param          password = ***\n",
        "  param          API_TOKEN = ***\n", "  param          target = https://ann:***@h/\n",
        "  param          region = north\n",
        "dbname=postgresql://ann:***@db/sales; Data Source=127.0.0.1:54329;Password=***\n"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;
}

// Deliveries the run would fail show as errors in their job's block; a
// sender no server takes shows once, before the count.
TEST(DescribeJobsTest, DeliveriesThatCannotHappen) {
  Job job;
  ResetOptions(job);
  SetDefaultFormats(job);
  job.run_number = 1, job.list_line_number = 2;
  job.sql = "s";
  job.csv_path = "a.csv";
  job.mail_to = "ops@example.com";
  job.wants_http = true;
  job.wants_ftp = true;
  job.wants_sftp = true;
  job.wants_s3 = true;
  job.s3_prefix = "daily";
  MailSettings mail;
  mail.sender = "Ostrevane";
  S3Settings s3;
  const JobListing listing = DescribeJobs({job, job}, mail, s3);
  EXPECT_EQ(listing.failing_jobs, 2);
  const std::vector<std::string>& lines = listing.lines;
  const std::vector<std::string> tail(lines.end() - 13, lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "  ?DATE ?TIME    \"YYYYMMDD\" \"HHNNSSZZZ\"",
                "  mail           ops@example.com",
                "  s3             s3:///daily",
                "  error          no SMTP server is set in settings.ini",
                "  error          no HTTP server is set in settings.ini",
                "  error          no FTP server is set in settings.ini",
                "  error          no SFTP server is set in settings.ini",
                "  error          no S3 endpoint is set in settings.ini",
                "  error          no S3 bucket is set in settings.ini",
                "",
                "warning: Sender \"Ostrevane\" in settings.ini is no mail address; set Sender",
                "",
                "2 jobs",
            }));

  // With servers and an address as sender nothing is wrong; a script job
  // delivers nothing, so its options cannot fail either.
  job.http_url = "http://h/up";
  job.ftp_server = "ftp.example";
  job.sftp_server = "ssh.example";
  mail.server = "smtp.example";
  s3.endpoint = "https://s3.example";
  s3.bucket = "exports";
  for (const char* sender : {"reports@example.com", "Reports <reports@example.com>"}) {
    mail.sender = sender;
    const JobListing good = DescribeJobs({job}, mail, s3);
    EXPECT_EQ(good.failing_jobs, 0) << sender;
    EXPECT_NE(std::find(good.lines.begin(), good.lines.end(),
                        "  s3             s3://exports/daily at https://s3.example"),
              good.lines.end());
    for (const std::string& line : good.lines)
      EXPECT_EQ(line.find("error"), std::string::npos) << sender << ": " << line;
  }
  Job script = job;
  script.csv_path.clear();
  script.http_url.clear();
  script.ftp_server.clear();
  script.sftp_server.clear();
  mail.sender = "reports@";
  const std::vector<std::string> script_lines = DescribeJobs({script}, mail).lines;
  for (const std::string& line : script_lines)
    EXPECT_EQ(line.find("  error"), std::string::npos) << line;
  EXPECT_EQ(script_lines[script_lines.size() - 3],
            "warning: Sender \"reports@\" in settings.ini is no mail address; set Sender");
}

// The mail's own subject and body, and an empty result that is delivered,
// show in their job's block; the subject as written, its macros unexpanded.
TEST(DescribeJobsTest, SubjectBodyAndEmptyDelivery) {
  Job job;
  ResetOptions(job);
  SetDefaultFormats(job);
  job.run_number = 4, job.list_line_number = 9;
  job.csv_path = "a.csv";
  job.mail_to = "ops@example.com";
  job.mail_subject = "Sales ?DATE for :REGION";
  job.mail_body = "Hello";
  job.mail_body_file = "/srv/jobs/body.txt";
  job.if_empty = IfEmpty::kDeliver;
  const std::vector<std::string> lines = DescribeJobs({job}, MailSettings{}).lines;
  for (const std::string& line :
       {std::string("job 4, list line 9"),
        std::string("  if empty       deliver (done, the files written without records and "
                    "delivered)"),
        std::string("  subject        \"Sales ?DATE for :REGION\""),
        std::string("  mail body      /srv/jobs/body.txt (5 bytes)")})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

}  // namespace
}  // namespace ostrevane
