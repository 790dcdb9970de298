#include "syntax/report_renderer.h"

#include <algorithm>

#include "base/credential_mask.h"
#include "syntax/token.h"
#include "syntax/utf8_text.h"

namespace brumo {

namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kBlue = "\x1b[34m";
constexpr const char* kReset = "\x1b[0m";
constexpr int kTabWidth = 4;

struct Line {
  std::size_t start;  // byte offset of the first character
  std::size_t end;    // byte offset of the line feed, or the end of the text
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({start, text.size()});
      return lines;
    }
    lines.push_back({start, nl});
    start = nl + 1;
  }
}

std::size_t line_of(const std::vector<Line>& lines, std::size_t offset) {
  auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](std::size_t off, const Line& line) { return off < line.start; });
  return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin()) - 1;
}

// Display columns from the line start up to offset, with tab stops.
int columns_to(std::string_view text, const Line& line, std::size_t offset) {
  int col = 0;
  std::size_t p = line.start;
  std::size_t stop = std::min(offset, line.end);
  while (p < stop) {
    char32_t c = utf8_decode_at(text, p);
    col = c == '\t' ? (col / kTabWidth + 1) * kTabWidth : col + display_width(c);
    p += utf8_char_len(text, p);
  }
  return col;
}

std::size_t chars_to(std::string_view text, const Line& line, std::size_t offset) {
  std::size_t count = 0;
  std::size_t p = line.start;
  std::size_t stop = std::min(offset, line.end);
  while (p < stop) {
    p += utf8_char_len(text, p);
    ++count;
  }
  return count;
}

// Byte offset of the character count characters after from, stopping at
// the line's end.
std::size_t advance_chars(std::string_view text, const Line& line, std::size_t from, std::size_t count) {
  std::size_t p = from;
  while (count > 0 && p < line.end) {
    p += utf8_char_len(text, p);
    --count;
  }
  return std::min(p, line.end);
}

// The part of a line that is quoted. A long line (a whole program on one
// line, a huge literal) is cut to a window around the anchor, so that every
// report stays small whatever the length of the source.
struct Excerpt {
  Line window;
  bool cut_before = false;
  bool cut_after = false;
};

constexpr std::size_t kExcerptChars = 160;  // longest quoted stretch of a line
constexpr std::size_t kExcerptLead = 40;    // characters kept before the anchor

Excerpt excerpt_of(std::string_view text, const Line& line, std::size_t anchor) {
  Excerpt out{line};
  if (chars_to(text, line, line.end) <= kExcerptChars) return out;
  const std::size_t before = chars_to(text, line, anchor);
  const std::size_t skip = before > kExcerptLead ? before - kExcerptLead : 0;
  out.window.start = advance_chars(text, line, line.start, skip);
  out.window.end = advance_chars(text, line, out.window.start, kExcerptChars);
  out.cut_before = out.window.start > line.start;
  out.cut_after = out.window.end < line.end;
  return out;
}

std::string display_line(std::string_view text, const Line& line) {
  std::string out;
  int col = 0;
  std::size_t p = line.start;
  std::size_t end = line.end;
  if (end > p && text[end - 1] == '\r') --end;
  while (p < end) {
    char32_t c = utf8_decode_at(text, p);
    std::size_t len = utf8_char_len(text, p);
    if (c == '\t') {
      int next = (col / kTabWidth + 1) * kTabWidth;
      out.append(static_cast<std::size_t>(next - col), ' ');
      col = next;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (len == 1 && c >= 0x80)) {
      append_utf8(out, 0xFFFD);
      col += 1;
    } else {
      out.append(text.substr(p, len));
      col += display_width(c);
    }
    p += len;
  }
  return out;
}

}  // namespace

std::string render_report(const Report& given, std::string_view source_name, std::string_view given_source) {
  // Quoted source lines and messages never show a handle's password.
  const MaskedText masked = mask_credentials_mapped(given_source);
  const std::string_view source = masked.text;
  Report report = given;
  report.message = mask_credentials(report.message);
  report.location = {masked.map(report.location.start), masked.map(report.location.end)};
  for (auto& label : report.labels) {
    label.span = {masked.map(label.span.start), masked.map(label.span.end)};
    label.text = mask_credentials(label.text);
  }
  std::vector<Line> lines = split_lines(source);
  std::size_t loc_line = line_of(lines, report.location.start);
  std::size_t loc_col = chars_to(source, lines[loc_line], report.location.start) + 1;

  // Labels by the line of their start, each line quoted once.
  std::vector<std::size_t> shown;
  for (const auto& label : report.labels) shown.push_back(line_of(lines, label.span.start));
  if (shown.empty()) shown.push_back(loc_line);
  std::vector<std::size_t> order = shown;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::size_t gutter = std::to_string(order.back() + 1).size();
  std::string pad(gutter + 2, ' ');

  std::string out;
  out += kRed;
  out += "Error:";
  out += kReset;
  out += ' ';
  out += report.message;
  out += '\n';
  out += pad + kBlue + "-->" + kReset + ' ';
  out += source_name;
  out += ':' + std::to_string(loc_line + 1) + ':' + std::to_string(loc_col) + '\n';
  out += pad + kBlue + '|' + kReset + '\n';
  std::size_t previous = order.front();
  for (std::size_t n : order) {
    if (n > previous + 1) out += pad + kBlue + ':' + kReset + '\n';
    previous = n;
    std::string number = std::to_string(n + 1);
    out += std::string(gutter - number.size() + 1, ' ') + kBlue + number + " |" + kReset + ' ';
    // A long line is quoted from a little before the error when it lies
    // on this line, otherwise before the line's first label.
    std::size_t anchor = report.location.start;
    if (loc_line != n)
      for (std::size_t i = 0; i < report.labels.size(); ++i)
        if (shown[i] == n) {
          anchor = report.labels[i].span.start;
          break;
        }
    const Excerpt excerpt = excerpt_of(source, lines[n], anchor);
    const Line& line = excerpt.window;
    const int lead = excerpt.cut_before ? 1 : 0;
    if (excerpt.cut_before) out += "\u2026";
    out += display_line(source, line);
    if (excerpt.cut_after) out += "\u2026";
    out += '\n';
    for (std::size_t i = 0; i < report.labels.size(); ++i) {
      if (shown[i] != n) continue;
      const auto& label = report.labels[i];
      const std::size_t start = std::clamp(label.span.start, line.start, line.end);
      const std::size_t end = std::clamp(std::max(label.span.start, label.span.end), start, line.end);
      int from = lead + columns_to(source, line, start);
      int to = lead + columns_to(source, line, end);
      int width = std::max(1, to - from);
      const char* colour = label.colour == LabelColour::Red ? kRed : kYellow;
      char mark = label.colour == LabelColour::Red ? '^' : '-';
      out += pad + kBlue + '|' + kReset + ' ';
      out.append(static_cast<std::size_t>(from), ' ');
      out += colour;
      out.append(static_cast<std::size_t>(width), mark);
      out += ' ';
      out += label.text;
      out += kReset;
      out += '\n';
    }
  }
  out += pad + kBlue + '|' + kReset;
  return out;
}

}  // namespace brumo
