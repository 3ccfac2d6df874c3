#include "hcl/fix_slashes.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "hcl/lexer.h"

namespace orvel::hcl {
namespace {

// Doubling every backslash and then folding runs of four into two, left to right,
// leaves an even run as it was and gives an odd run one more backslash; this does
// the same in one pass. `keep(at)` says, for an odd run that starts at byte `at` of
// the result, whether it stays as written.
template <typename Keep>
std::string applyRule(std::string_view content, Keep keep) {
  std::string out;
  out.reserve(content.size() + content.size() / 64);
  std::size_t i = 0;
  const std::size_t n = content.size();
  while (i < n) {
    const std::size_t next = content.find('\\', i);
    if (next == std::string_view::npos) {
      out.append(content.substr(i));
      break;
    }
    out.append(content.substr(i, next - i));
    std::size_t run = next;
    while (run < n && content[run] == '\\') ++run;
    const std::size_t len = run - next;
    out.append(len % 2 == 1 && !keep(out.size()) ? len + 1 : len, '\\');
    i = run;
  }
  return out;
}

}  // namespace

// The heredocs' literal text is found by scanning the text with the rule applied
// everywhere (as the parser would see it): inside a heredoc a backslash changes no
// token's extent, so the same runs lie in the same literals once they are kept.
std::string fixSlashes(std::string_view content) {
  std::string everywhere = applyRule(content, [](std::size_t) { return false; });
  if (content.find("<<") == std::string_view::npos || everywhere.size() == content.size()) {
    return everywhere;
  }
  std::vector<detail::Token> tokens;
  Diagnostics diags;
  static const std::string kName;
  (void)detail::Lex(everywhere, kName, tokens, diags);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> literals;  // [begin, end) in `everywhere`
  for (const detail::Token& t : tokens) {
    if (t.type == detail::Tok::kStringLit) literals.emplace_back(t.begin(), t.end());
  }
  if (literals.empty()) return everywhere;
  // `keep` sees offsets of the result, which runs kept short move back; track the
  // offset the same run has in `everywhere`.
  std::size_t shift = 0;  // bytes the kept runs so far are shorter than in `everywhere`
  std::size_t next = 0;   // first literal that may still hold a run
  return applyRule(content, [&](std::size_t at) {
    const std::size_t pos = at + shift;
    while (next < literals.size() && literals[next].second <= pos) ++next;
    const bool inside = next < literals.size() && literals[next].first <= pos;
    if (inside) ++shift;  // an odd run kept as written is one shorter
    return inside;
  });
}

}  // namespace orvel::hcl
