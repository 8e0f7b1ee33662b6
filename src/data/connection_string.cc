#include "data/connection_string.h"

#include <algorithm>
#include <vector>

#include "common/environment_text.h"
#include "common/text.h"

namespace ostrevane {
namespace {

// Where the value that starts at text[i] ends, for masking: a value in
// quotes ("" or '' inside) or in ODBC braces (}} inside) runs to its closing
// mark, so a ";" inside it does not end it; then on to the ";" that ends
// the entry. [inner_begin, inner_end) is the value without its marks.
// Returns the index after that ";" (or the end of the text).
size_t ValueEnd(std::string_view text, size_t i, size_t& inner_begin, size_t& inner_end) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  inner_begin = i;
  inner_end = std::string_view::npos;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '{')) {
    const char close = text[i] == '{' ? '}' : text[i];
    inner_begin = ++i;
    while (i < text.size()) {
      if (text[i] == close) {
        if (i + 1 < text.size() && text[i + 1] == close) {
          i += 2;
          continue;
        }
        inner_end = i++;
        break;
      }
      ++i;
    }
    if (inner_end == std::string_view::npos) inner_end = i;
  }
  const size_t semi = text.find(';', i);
  if (inner_end == std::string_view::npos)
    inner_end = semi == std::string_view::npos ? text.size() : semi;
  return semi == std::string_view::npos ? text.size() : semi + 1;
}

// When text[i] opens a braced value ("}}" inside stands for one brace) that
// closes before the ";" ending the entry (blanks may follow the brace), the
// index after its closing brace; npos otherwise. A brace followed by more
// text is no braced value: the entry is read up to its first ";" as before,
// so that no reading of a malformed text hides a key from masking.
size_t BracedEnd(std::string_view text, size_t i) {
  if (i >= text.size() || text[i] != '{') return std::string_view::npos;
  for (size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] != '}') continue;
    if (k + 1 < text.size() && text[k + 1] == '}') {
      ++k;
      continue;
    }
    size_t after = k + 1;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    return after == text.size() || text[after] == ';' ? k + 1 : std::string_view::npos;
  }
  return std::string_view::npos;
}

// Parses one value starting at text[i] (after "="); leaves i after the ";"
// that ends it and `value_end` at that ";" (or the end of the text).
std::string ParseValue(std::string_view text, size_t& i, size_t& value_end) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string value;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char q = text[i++];
    while (i < text.size()) {
      if (text[i] == q) {
        if (i + 1 < text.size() && text[i + 1] == q) {
          value += q;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += text[i++];
    }
    while (i < text.size() && text[i] != ';') ++i;
  } else if (size_t close = BracedEnd(text, i); close != std::string_view::npos) {
    // An ODBC braced value ("PWD={a;b}}c}") is kept whole, braces and all,
    // for the driver to read; its ";" does not end it.
    value = std::string(text.substr(i, close - i));
    i = text.find(';', close);
    if (i == std::string_view::npos) i = text.size();
  } else {
    size_t end = text.find(';', i);
    if (end == std::string_view::npos) end = text.size();
    value = Trim(text.substr(i, end - i));
    i = end;
  }
  value_end = i;
  if (i < text.size()) ++i;  // the ";"
  return value;
}

// Calls on_entry(key, value, value_begin, value_end) for every entry as the
// parser reads it; [value_begin, value_end) is the value's text after "=",
// quotes and blanks included.
template <typename OnEntry>
void ForEachEntry(std::string_view text, OnEntry on_entry) {
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // A piece without "=": no key, skip it.
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key = Trim(text.substr(i, eq - i));
    i = eq + 1;
    size_t value_end = i;
    std::string value = ParseValue(text, i, value_end);
    if (!key.empty()) on_entry(std::move(key), std::move(value), eq + 1, value_end);
  }
}

// A part of a connection string to show as "***".
struct Hidden {
  size_t begin, end;
};

// The password values as the value marks delimit them: quoted and braced
// values run to their closing mark, and a value that is a connection string
// itself is searched too. `offset` is the position of `text` in the whole.
void HideByValueMarks(std::string_view text, size_t offset, std::vector<Hidden>& hidden) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    const size_t semi = text.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi == std::string_view::npos ? text.size() : semi + 1;
      continue;
    }
    size_t inner_begin = 0, inner_end = 0;
    const size_t end = ValueEnd(text, eq + 1, inner_begin, inner_end);
    if (IsSecretName(text.substr(i, eq - i))) {
      hidden.push_back({offset + eq + 1, offset + (text[end - 1] == ';' ? end - 1 : end)});
    } else {
      // A value may be a connection string itself (Extended Properties):
      // its own password entries are hidden too.
      HideByValueMarks(text.substr(inner_begin, inner_end - inner_begin), offset + inner_begin,
                       hidden);
    }
    i = end;
  }
}

// The password of a login written before a host, "login:password@host":
// from the first ":" of the login to the last "@" of [begin, end).
void HideLogin(std::string_view text, size_t begin, size_t end, std::vector<Hidden>& hidden) {
  const size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < begin) return;
  const size_t colon = text.substr(0, at).find(':', begin);
  if (colon != std::string_view::npos) hidden.push_back({colon + 1, at});
}

// Keys whose value names a server, which may carry a login.
bool IsServerKey(std::string_view key) {
  for (std::string_view name : {"data source", "server", "host", "address"})
    if (IEquals(key, name)) return true;
  return false;
}

// The password of every URL's login: "scheme://login:password@host/...".
// The host part ends where a URL parser ends it ("/", "?", "#") or where
// the URL ends in the text around it (a blank, a quote).
void HideUrlLogins(std::string_view text, std::vector<Hidden>& hidden) {
  for (size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const size_t begin = at + 3;
    size_t end = begin;
    while (end < text.size() &&
           std::string_view("/?#\"' \t\r\n<>").find(text[end]) == std::string_view::npos)
      ++end;
    HideLogin(text, begin, end, hidden);
  }
}

std::vector<Hidden> SecretParts(std::string_view text, SecretText kind) {
  // Two readings: the value marks (braces, nested strings) that a database
  // driver may honour, and this parser's own, which the backends use. A
  // malformed text can read differently in the two ("A={x;y}z;Password=s"
  // with no ";" after the brace), so what either takes for a password is
  // hidden.
  std::vector<Hidden> hidden;
  HideByValueMarks(text, 0, hidden);
  ForEachEntry(text, [&](const std::string& key, const std::string&, size_t begin, size_t end) {
    if (IsSecretName(key))
      hidden.push_back({begin, end});
    else if (IsServerKey(key))
      HideLogin(text, begin, end, hidden);  // Data Source=login:password@host
  });
  HideUrlLogins(text, hidden);
  // A server as written: a login before the host needs no scheme.
  if (kind == SecretText::kServer && text.find("://") == std::string_view::npos)
    HideLogin(text, 0, text.size(), hidden);
  std::sort(hidden.begin(), hidden.end(),
            [](const Hidden& a, const Hidden& b) { return a.begin < b.begin; });
  return hidden;
}

// The text from `from` on, with the hidden parts (positions in the whole
// text, sorted) as "***"; overlapping parts, and a part inside another,
// are hidden as one.
std::string ShowWithout(std::string_view text, size_t from, const std::vector<Hidden>& hidden) {
  std::string out;
  size_t shown = from;  // text before this position is in `out` or not wanted
  for (size_t k = 0; k < hidden.size();) {
    size_t end = hidden[k].end;
    const size_t begin = hidden[k].begin;
    for (++k; k < hidden.size() && hidden[k].begin <= end; ++k) end = std::max(end, hidden[k].end);
    if (end < from || (end == from && begin < from)) continue;
    if (begin > shown) out.append(text.substr(shown, begin - shown));
    out += "***";
    shown = std::max(shown, end);
  }
  if (shown < text.size()) out.append(text.substr(shown));
  return out;
}

}  // namespace

ConnectionString::ConnectionString(std::string_view text) {
  ForEachEntry(text, [this](std::string key, std::string value, size_t, size_t) {
    entries_.emplace_back(std::move(key), std::move(value));
  });
}

std::string ConnectionString::Get(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (IEquals(k, key)) return v;
  return {};
}

bool ConnectionString::Has(std::string_view key) const {
  for (const auto& e : entries_)
    if (IEquals(e.first, key)) return true;
  return false;
}

std::string ConnectionString::Provider() const {
  std::string p = Get("Provider");
  // Version suffixes: "SQLite.1", "MSDASQL.1".
  size_t dot = p.rfind('.');
  if (dot != std::string::npos && dot + 1 < p.size() &&
      p.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    p.resize(dot);
  return p;
}

void ConnectionString::ExpandEnvironmentValues() {
  for (auto& entry : entries_) entry.second = ExpandEnvironment(entry.second);
}

bool IsSecretName(std::string_view name) {
  const std::string lower = ToLowerAscii(name);
  for (std::string_view word : {"password", "passwd", "pwd", "secret", "token"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string MaskSecrets(std::string_view text, SecretText kind) {
  return ShowWithout(text, 0, SecretParts(text, kind));
}

std::string MaskSecretsAfter(std::string_view before, std::string_view text) {
  const std::string whole = std::string(before) + std::string(text);
  return ShowWithout(whole, before.size(), SecretParts(whole, SecretText::kAny));
}

}  // namespace ostrevane
