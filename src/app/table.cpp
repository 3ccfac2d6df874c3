#include "app/table.h"

#include <algorithm>
#include <cstdlib>

#include "text/ascii_case.h"
#include "text/escape.h"

namespace orvel::app {
namespace {

constexpr std::size_t kWrapWidth = 30;

enum class Align { kLeft, kRight, kCenter };

// Splits a cell into the lines it is drawn on: at line feeds, then, for a line
// longer than the wrap width, greedily at blanks.
std::vector<std::string> WrapCell(std::string_view cell) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = cell.find('\n', start);
    std::string_view line =
        cell.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (TextWidth(line) <= kWrapWidth) {
      lines.emplace_back(line);
    } else {
      std::string current;
      std::size_t current_width = 0;
      std::size_t pos = 0;
      while (pos <= line.size()) {
        std::size_t blank = line.find(' ', pos);
        std::string_view word = line.substr(
            pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
        pos = blank == std::string_view::npos ? line.size() + 1 : blank + 1;
        if (word.empty()) continue;
        std::size_t w = TextWidth(word);
        if (current_width > 0 && current_width + 1 + w > kWrapWidth) {
          lines.push_back(std::move(current));
          current.clear();
          current_width = 0;
        }
        if (current_width > 0) {
          current += ' ';
          ++current_width;
        }
        current += word;
        current_width += w;
      }
      lines.push_back(std::move(current));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

struct DrawnRow {
  std::vector<std::vector<std::string>> cells;  // per column, its lines
  std::vector<Align> align;
  std::size_t height = 1;
};

DrawnRow Prepare(const std::vector<std::string>& row, std::size_t columns, bool capitals) {
  DrawnRow d;
  d.cells.resize(columns);
  d.align.resize(columns, capitals ? Align::kCenter : Align::kLeft);
  for (std::size_t i = 0; i < columns; ++i) {
    std::string text = i < row.size() ? row[i] : std::string();
    if (capitals) {
      text = text::AsciiToUpper(text);
    } else if (LooksNumeric(text)) {
      d.align[i] = Align::kRight;
    }
    d.cells[i] = WrapCell(text);
    d.height = std::max(d.height, d.cells[i].size());
  }
  return d;
}

void DrawLine(std::string& out, const std::vector<std::size_t>& widths) {
  out += '+';
  for (std::size_t w : widths) {
    out.append(w + 2, '-');
    out += '+';
  }
  out += '\n';
}

void DrawRow(std::string& out, const DrawnRow& row, const std::vector<std::size_t>& widths) {
  for (std::size_t line = 0; line < row.height; ++line) {
    out += '|';
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const auto& lines = row.cells[c];
      std::string_view text = line < lines.size() ? std::string_view(lines[line]) : "";
      std::size_t pad = widths[c] - TextWidth(text);
      std::size_t left = 0;
      switch (row.align[c]) {
        case Align::kLeft:
          left = 0;
          break;
        case Align::kRight:
          left = pad;
          break;
        case Align::kCenter:
          left = pad / 2;
          break;
      }
      out += ' ';
      out.append(left, ' ');
      out += text;
      out.append(pad - left, ' ');
      out += " |";
    }
    out += '\n';
  }
}

}  // namespace

std::size_t TextWidth(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
    ++n;
  }
  return n;
}

bool LooksNumeric(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  bool digit = false;
  bool point = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == ',' && !point) {
      if (!digit) return false;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit && s.back() != ',';
}

void Table::AddRow(std::vector<std::string> cells) {
  for (std::string& c : cells) {
    if (text::HasControls(c)) c = text::EscapeControls(c);
  }
  rows_.push_back(std::move(cells));
}

std::string Table::Render() const {
  std::size_t columns = std::max(header_.size(), footer_.size());
  for (const auto& r : rows_) columns = std::max(columns, r.size());
  if (columns == 0) return {};

  std::vector<DrawnRow> body;
  body.reserve(rows_.size());
  for (const auto& r : rows_) body.push_back(Prepare(r, columns, false));
  DrawnRow head = Prepare(header_, columns, true);
  DrawnRow foot = Prepare(footer_, columns, true);

  std::vector<std::size_t> widths(columns, 0);
  auto measure = [&](const DrawnRow& row) {
    for (std::size_t c = 0; c < columns; ++c) {
      for (const auto& line : row.cells[c]) widths[c] = std::max(widths[c], TextWidth(line));
    }
  };
  if (!header_.empty()) measure(head);
  if (!footer_.empty()) measure(foot);
  for (const auto& r : body) measure(r);

  std::string out;
  DrawLine(out, widths);
  if (!header_.empty()) {
    DrawRow(out, head, widths);
    DrawLine(out, widths);
  }
  for (const auto& r : body) DrawRow(out, r, widths);
  if (!body.empty()) DrawLine(out, widths);
  if (!footer_.empty()) {
    DrawRow(out, foot, widths);
    DrawLine(out, widths);
  }
  return out;
}

std::string GroupDigits(std::int64_t n) {
  // Work on the magnitude as unsigned so that the smallest int64 is exact.
  std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Plural(std::int64_t n, std::string_view singular, std::string_view plural) {
  std::string out = std::to_string(n);
  out += ' ';
  out += n == 1 ? singular : plural;
  return out;
}

}  // namespace orvel::app
