#include "hcl/fix_slashes.h"

namespace orvel::hcl {

// Doubling every backslash and then folding runs of four into two, left to right,
// leaves an even run as it was and gives an odd run one more backslash; this does
// the same in one pass.
std::string fixSlashes(std::string_view content) {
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
    out.append(len % 2 == 1 ? len + 1 : len, '\\');
    i = run;
  }
  return out;
}

}  // namespace orvel::hcl
