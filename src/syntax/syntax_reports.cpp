/*
 * Builds Report values from syntax errors and passes them to render_report, which makes the text.
 * render_syntax_error handles one error, and collect_syntax_errors calls it for the first few of a
 * list. The other two functions stand apart: one rewrites a finished text, the other reports a
 * message at a span without an error record.
 */
#include "syntax/syntax_reports.h"

#include "syntax/report_renderer.h"

#include <algorithm>

namespace brumo {

std::string render_syntax_error(const SyntaxError& error, std::string_view source_name, std::string_view source) {
  Report report;
  report.message = message_text(error);
  report.location = error.span;
  report.labels.push_back(ReportLabel{error.span, reason_text(error), LabelColour::Red});
  for (const auto& context : error.contexts)
    report.labels.push_back(ReportLabel{context.span, "while parsing this " + context.label, LabelColour::Yellow});
  return render_report(report, source_name, source);
}

std::string collect_syntax_errors(const std::vector<SyntaxError>& errors, std::string_view source_name,
                                  std::string_view source, std::size_t not_kept) {
  // Each report quotes the source; a source with thousands of errors gets
  // the first few in full and a count of the rest, so the text stays small.
  std::string out;
  const std::size_t shown = std::min(errors.size(), kReportsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += '\n';
    out += render_syntax_error(errors[i], source_name, source);
  }
  // With 12 errors and not_kept at 3, shown is 10 and rest is 12 - 10 + 3 = 5. The subtraction
  // cannot wrap, since shown is at most errors.size().
  const std::size_t rest = errors.size() - shown + not_kept;
  if (rest > 0) {
    out += "\n... and " + std::to_string(rest) + (rest == 1 ? " more error" : " more errors");
  }
  return out;
}

std::string rewrite_first_expected(std::string text) {
  constexpr std::string_view kWord = "expected";
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(kWord, from);
    if (at == std::string::npos) return text;
    std::size_t after = at + kWord.size();
    // A match that ends its line or the text is passed over and the search goes on. Otherwise
    // "found 'x' expected a, b" becomes "found 'x' syntax error", and later lines stay as they
    // are.
    if (after < text.size() && text[after] != '\n') {
      std::size_t eol = text.find('\n', after);
      if (eol == std::string::npos) eol = text.size();
      text.replace(at, eol - at, "syntax error");
      return text;
    }
    from = at + 1;
  }
}

std::string render_located_report(std::string_view message, Span span, std::string_view source_name,
                                  std::string_view source) {
  Report report;
  report.message = std::string(message);
  report.location = span;
  return render_report(report, source_name, source);
}

}  // namespace brumo
