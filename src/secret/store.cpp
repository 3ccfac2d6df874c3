#include "secret/store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "text/ascii_case.h"
#include "text/json_depth.h"
#include "text/utf8.h"

namespace orvel::secret {
namespace {

using Json = nlohmann::ordered_json;

// Writes a JSON string the way the vault has always been written: the HTML
// characters escaped, control characters as \b \f \n \r \t or \u00XX, U+2028 and
// U+2029 escaped, and invalid UTF-8 replaced by U+FFFD.
void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: copy it when valid, else U+FFFD for one byte.
    const text::Utf8Char ch = text::DecodeUtf8(s.substr(i));
    if (ch.size == 0) {
      out += "\\ufffd";
      ++i;
    } else if (ch.code == 0x2028 || ch.code == 0x2029) {
      out += ch.code == 0x2028 ? "\\u2028" : "\\u2029";
      i += ch.size;
    } else {
      out.append(s.substr(i, ch.size));
      i += ch.size;
    }
  }
  out += '"';
}

void appendCredential(std::string& out, const Credential& c) {
  out += "{\n   \"Name\": ";
  appendString(out, c.Name);
  out += ",\n   \"Login\": ";
  appendString(out, c.Login);
  out += ",\n   \"Password\": ";
  appendString(out, c.Password);
  out += "\n  }";
}

std::string kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      return "nothing";
    default:
      return "a number";
  }
}

Result<void> readString(const Json& v, std::string_view member, std::string& into) {
  if (v.is_null()) return Ok();  // null leaves the field as it is
  if (!v.is_string())
    return Fail(fmt::format("\"{}\" must be a string, not {}", member, kindOf(v)));
  into = v.get<std::string>();
  return Ok();
}

Result<Credential> readCredential(const Json& v) {
  Credential c;
  if (v.is_null()) return c;
  if (!v.is_object()) return Fail(fmt::format("must be an object, not {}", kindOf(v)));
  for (const auto& [key, val] : v.items()) {
    std::string* field = text::AsciiEqualFold(key, "Name")       ? &c.Name
                         : text::AsciiEqualFold(key, "Login")    ? &c.Login
                         : text::AsciiEqualFold(key, "Password") ? &c.Password
                                                                 : nullptr;
    if (field == nullptr) continue;
    std::string_view canonical = field == &c.Name    ? "Name"
                                 : field == &c.Login ? "Login"
                                                     : "Password";
    if (auto r = readString(val, canonical, *field); !r) return Fail(r.error());
  }
  return c;
}

}  // namespace

std::string MarshalStore(const Store& store) {
  std::string out = fmt::format("{{\n \"version\": {},\n \"credentials\": ", store.Version);
  if (store.Credentials.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [key, cred] : store.Credentials) {
      out += first ? "\n  " : ",\n  ";
      first = false;
      appendString(out, key);
      out += ": ";
      appendCredential(out, cred);
    }
    out += "\n }";
  }
  out += "\n}";
  return out;
}

Result<Store> UnmarshalStore(std::string_view data, std::vector<Error>* problems) {
  // The vault is a file anybody with access to the folder may have edited.
  if (auto at = text::JsonTooDeepAt(data)) {
    return Fail(fmt::format("not valid JSON: nested deeper than {} levels at byte {}",
                            text::kMaxJsonDepth, *at));
  }
  Json doc;
  try {
    doc = Json::parse(data);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string what = e.what();
    if (auto end = what.find("] ");
        what.starts_with("[json.exception.") && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    return Fail("not valid JSON: " + what);
  }
  Store store;
  if (doc.is_null()) return store;
  if (!doc.is_object())
    return Fail(fmt::format("the top level must be an object, not {}", kindOf(doc)));
  for (const auto& [key, val] : doc.items()) {
    if (text::AsciiEqualFold(key, "version")) {
      if (val.is_null()) continue;
      if (!val.is_number_integer()) {
        return Fail(fmt::format("\"version\" must be a whole number, not {}",
                                val.is_number() ? val.dump() : kindOf(val)));
      }
      if (val.is_number_unsigned() && val.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return Fail(fmt::format("\"version\" {} is out of range", val.dump()));
      }
      store.Version = val.get<int64_t>();
    } else if (text::AsciiEqualFold(key, "credentials")) {
      // null empties the map; an object adds to it (a repeated member merges).
      if (val.is_null()) {
        store.Credentials.clear();
        continue;
      }
      if (!val.is_object()) {
        return Fail(fmt::format("\"credentials\" must be an object, not {}", kindOf(val)));
      }
      for (const auto& [name, entry] : val.items()) {
        auto cred = readCredential(entry);
        if (!cred) {
          Error e = Wrap(fmt::format("credential '{}'", name), cred.error());
          if (problems == nullptr) return Fail(std::move(e));
          problems->push_back(std::move(e));
          continue;
        }
        store.Credentials[name] = std::move(*cred);
      }
    }
  }
  return store;
}

}  // namespace orvel::secret
