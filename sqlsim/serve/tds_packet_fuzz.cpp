// libFuzzer target over the listener's packet parser: the input is a byte stream as a
// client would send it; it is split into packets, joined into messages and every
// message goes through the parser of its type (and of every other type, since a
// hostile client chooses the type byte too).
#include <cstddef>
#include <cstdint>
#include <string>

#include "sqlsim/serve/tds_wire.h"

using namespace orvel::sqlsim::tds;

namespace {

void ParseAll(ByteView payload) {
  std::string error;
  (void)ParsePrelogin(payload, &error);
  (void)ParseLogin7(payload, &error);
  (void)ParseSqlBatch(payload, &error);
  (void)ParseRpc(payload, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView in(data, size);
  ParseAll(in);
  MessageAssembler assembler;
  std::size_t off = 0;
  while (off + kHeaderSize <= in.size()) {
    std::string error;
    auto h = ParseHeader(in.subspan(off, kHeaderSize), &error);
    if (!h) break;
    std::size_t len = h->length;
    if (off + len > in.size()) break;
    auto m = assembler.Feed(*h, in.subspan(off + kHeaderSize, len - kHeaderSize), &error);
    if (m) ParseAll(m->payload);
    off += len;
  }
  return 0;
}
