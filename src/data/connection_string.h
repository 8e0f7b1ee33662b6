// OLE DB style initialisation strings: "Key=Value;Key=Value". Keys are
// compared without regard to case and trimmed; a value may be enclosed in
// double or single quotes (a doubled quote inside stands for one).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevane {

class ConnectionString {
 public:
  ConnectionString() = default;
  explicit ConnectionString(std::string_view text);

  // The value of the first key of that name; empty when absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  // The provider name without a version suffix ("SQLite.1" -> "SQLite").
  std::string Provider() const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  // Replaces the "${NAME}" and "${file:PATH}" references in every value
  // (common/environment_text.h); keys stay as written. A value is put in
  // whole, so a password with ";" or quotes needs no quoting. Throws the
  // expansion's error, which names the reference, never a value.
  void ExpandEnvironmentValues();

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Whether a name says that its value is secret: it holds "password",
// "passwd", "pwd", "secret" or "token", in any case (Password, PWD,
// sslpassword, db_secret, api_token). Connection string keys and SQL
// parameter names are judged alike.
bool IsSecretName(std::string_view name);

// What MaskSecrets reads.
enum class SecretText {
  kAny,     // an option's value, a connection string, a URL
  kServer,  // a server or data source as written: also "login:password@host"
            // without a scheme
};

// The one masking of the program, for every place that shows an option, a
// data source, a server or a connection string: the text with "***" in
// place of
//  - the value of every key with a secret name (IsSecretName), found by
//    parsing: quoted and braced values, and connection strings nested in
//    values (Extended Properties="...;PWD=x"), are masked whole;
//  - the password of every URL's login ("postgresql://user:***@host/db"),
//    also inside a value;
//  - with kServer, the password of "login:password@host" without a scheme.
// Text that merely equals a password is left alone.
std::string MaskSecrets(std::string_view text, SecretText kind = SecretText::kAny);

// `text` masked as it reads after `before` (which is not returned): for the
// tail of a text whose start is shown elsewhere or not at all, such as the
// rest of a line after an unclosed quote ("Password=" before it).
std::string MaskSecretsAfter(std::string_view before, std::string_view text);

}  // namespace ostrevane
