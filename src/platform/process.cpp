#include "platform/process.h"

#include <optional>

namespace orvel::platform {

Result<std::string> copyAndCapture(const OutputSink& sink, const ReadFn& read) {
  std::string kept;
  std::optional<Error> failed;
  char buf[1024];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    std::string_view piece(buf, *n);
    if (failed) continue;
    kept.append(piece);
    if (auto r = sink(piece); !r) failed = r.error();
  }
  if (failed) return std::unexpected(*failed);
  return kept;
}

}  // namespace orvel::platform
