#include "vetra/urn_template.h"

#include <fmt/format.h>

namespace orvel::vetra {

struct UrnTemplate::Node {
  enum class Kind { kText, kField, kIf } kind;
  std::string text;            // literal text, or the field name
  std::vector<Node> children;  // kIf: the section
};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsFieldChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ".name" -> "name"; empty when the text is not a field reference.
std::string_view FieldName(std::string_view s) {
  if (s.size() < 2 || s.front() != '.') return {};
  s.remove_prefix(1);
  for (char c : s) {
    if (!IsFieldChar(c)) return {};
  }
  return s;
}

struct Parser {
  std::string_view src;
  std::size_t pos = 0;

  // Parses nodes until end of input (top level) or a {{end}} (inside a section).
  Result<std::vector<UrnTemplate::Node>> ParseList(bool in_section) {
    using Node = UrnTemplate::Node;
    std::vector<Node> out;
    while (pos < src.size()) {
      std::size_t open = src.find("{{", pos);
      if (open != pos) {
        std::size_t end = open == std::string_view::npos ? src.size() : open;
        out.push_back({Node::Kind::kText, std::string(src.substr(pos, end - pos)), {}});
        pos = end;
        continue;
      }
      std::size_t close = src.find("}}", open + 2);
      if (close == std::string_view::npos) {
        return Fail(fmt::format("template: unclosed action at offset {}", open));
      }
      std::string_view action = Trim(src.substr(open + 2, close - open - 2));
      pos = close + 2;
      if (action == "end") {
        if (!in_section)
          return Fail(fmt::format("template: unexpected {{{{end}}}} at offset {}", open));
        return out;
      }
      if (action.starts_with("if") && action.size() > 2 && IsBlank(action[2])) {
        std::string_view field = FieldName(Trim(action.substr(2)));
        if (field.empty()) return Fail(fmt::format("template: bad condition at offset {}", open));
        auto body = ParseList(true);
        if (!body) return body;
        out.push_back({Node::Kind::kIf, std::string(field), std::move(*body)});
        continue;
      }
      std::string_view field = FieldName(action);
      if (field.empty()) return Fail(fmt::format("template: bad action at offset {}", open));
      out.push_back({Node::Kind::kField, std::string(field), {}});
    }
    if (in_section) return Fail("template: missing {{end}}");
    return out;
  }
};

void Render(const std::vector<UrnTemplate::Node>& nodes,
            const std::map<std::string, std::string>& data, std::string& out) {
  using Node = UrnTemplate::Node;
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::Kind::kText:
        out += n.text;
        break;
      case Node::Kind::kField: {
        auto it = data.find(n.text);
        if (it != data.end()) out += HtmlEscape(it->second);
        break;
      }
      case Node::Kind::kIf: {
        auto it = data.find(n.text);
        if (it != data.end() && !it->second.empty()) Render(n.children, data, out);
        break;
      }
    }
  }
}

}  // namespace

Result<UrnTemplate> UrnTemplate::Parse(std::string_view text) {
  Parser p{text};
  auto nodes = p.ParseList(false);
  if (!nodes) return Fail(nodes.error());
  UrnTemplate t;
  t.nodes_ = std::make_shared<const std::vector<Node>>(std::move(*nodes));
  return t;
}

std::string UrnTemplate::Execute(const std::map<std::string, std::string>& data) const {
  std::string out;
  if (nodes_) Render(*nodes_, data, out);
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += "&#43;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orvel::vetra
