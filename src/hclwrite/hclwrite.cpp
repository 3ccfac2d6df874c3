#include "hclwrite/hclwrite.h"

#include <algorithm>
#include <cstdio>

#include "hcl/unicode.h"

namespace orvel::hclwrite {
namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), as the parser demands of a quoted string's text.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// A control character other than the tab: C0, DEL, or a C1 (U+0080..U+009F, two
// bytes in valid UTF-8).
bool holdsControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

std::string_view Unwritable(std::string_view value) {
  if (value.find('"') != std::string_view::npos) return "holds a double quote";
  if (value.find_first_of("\r\n") != std::string_view::npos) return "holds a line break";
  if (!validUtf8(value)) return "is not UTF-8 text";
  // ESC, the other C0 controls, DEL and the C1 controls would reach the file (and
  // every terminal that shows it) raw; a tab is white space like a blank.
  if (holdsControl(value)) return "holds a control character";
  // The parser keeps strings in normalisation form C.
  if (!hcl::unicode::IsNfcQuick(value) && hcl::unicode::ToNfc(value) != value) {
    return "is not in Unicode normalisation form C";
  }
  return {};
}

std::optional<std::string> Quote(std::string_view value) {
  if (!Unwritable(value).empty()) return std::nullopt;
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '\\') {
      // n backslashes read back from 2n - 1: the backslash rule makes the odd run
      // 2n long, and the parser turns each pair into one.
      std::size_t j = i;
      while (j < value.size() && value[j] == '\\') ++j;
      out.append(2 * (j - i) - 1, '\\');
      i = j;
      continue;
    }
    if ((c == '$' || c == '%') && i + 1 < value.size() && value[i + 1] == '{') {
      out.push_back(c);  // "$${" reads as "${", "%%{" as "%{"
    }
    out.push_back(c);
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string ShowEscaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string LabelText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.' || c >= 0x80;
    out.push_back(keep ? ch : '_');
  }
  if (out.empty()) out = "_";
  return out;
}

std::optional<std::string> ResourceBlock(std::string_view type, std::string_view id,
                                         std::span<const Attr> attrs) {
  std::size_t width = 0;
  for (const Attr& a : attrs) width = std::max(width, a.name.size());
  std::string out = "resource \"";
  out.append(type);
  out += "\" \"";
  out.append(id);
  out += "\" {\n";
  for (const Attr& a : attrs) {
    out += "  ";
    out += a.name;
    out.append(width - a.name.size(), ' ');
    out += " = ";
    if (const auto* s = std::get_if<std::string>(&a.value)) {
      auto q = Quote(*s);
      if (!q) return std::nullopt;
      out += *q;
    } else if (const auto* b = std::get_if<bool>(&a.value)) {
      out += *b ? "true" : "false";
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&a.value)) {
      out += '[';
      for (std::size_t i = 0; i < list->size(); ++i) {
        auto q = Quote((*list)[i]);
        if (!q) return std::nullopt;
        if (i > 0) out += ", ";
        out += *q;
      }
      out += ']';
    } else {
      out += std::to_string(std::get<std::int64_t>(a.value));
    }
    out.push_back('\n');
  }
  out += "}\n";
  return out;
}

std::string Comment(std::string_view text) { return "# " + ShowEscaped(text) + "\n"; }

}  // namespace orvel::hclwrite
