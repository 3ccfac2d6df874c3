#include "vod/utils.h"

#include <algorithm>

namespace orvel::vod {

namespace {

std::string enclose(std::string_view text, char open, char close) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(open);
  for (char c : text) {
    out.push_back(c);
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}

}  // namespace

std::string QuoteName(std::string_view name) { return enclose(name, '[', ']'); }

std::string QuoteString(std::string_view text) {
  const bool ascii =
      std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return enclose(text, '\'', '\'');
  return "N" + enclose(text, '\'', '\'');
}

std::string QuoteNString(std::string_view text) { return "N" + enclose(text, '\'', '\''); }

std::string InDatabase(std::string_view database, std::string_view query) {
  std::string out = "SET NOCOUNT ON; USE ";
  out += QuoteName(database);
  out += ";  \r\n";
  out += query;
  out += kBackToMaster;
  return out;
}

std::string BoolToOnOff(bool b) { return b ? "ON" : "OFF"; }

}  // namespace orvel::vod
