// The small HTML-escaping text template language in which some URNs are written.
//
// A template is literal text with actions between double braces:
//   {{.name}}                 the value of `name`, HTML-escaped; nothing when absent
//   {{if .name}}...{{end}}    the enclosed part only when `name` has a non-empty value
// Blanks are allowed inside the braces ({{ .name}}, {{ if .name }}); sections nest.
// Literal text is copied as is. Escaping replaces " & ' + < > and NUL (by &#34;
// &amp; &#39; &#43; &lt; &gt; and U+FFFD); every other character passes unchanged.
//
// Thread-safety: a parsed UrnTemplate is immutable and may be executed from several
// threads at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvel::vetra {

class UrnTemplate {
 public:
  // Fails with a text naming the byte offset of a malformed action.
  [[nodiscard]] static Result<UrnTemplate> Parse(std::string_view text);

  // Renders the template with `data` as the attribute values. Rendering cannot fail.
  [[nodiscard]] std::string Execute(const std::map<std::string, std::string>& data) const;

  struct Node;

 private:
  std::shared_ptr<const std::vector<Node>> nodes_;
};

// The escaping applied to every inserted value.
[[nodiscard]] std::string HtmlEscape(std::string_view s);

}  // namespace orvel::vetra
