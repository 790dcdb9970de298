// A small diagnostic renderer: a message on the first line, the location,
// and the source lines under the labelled spans. Spans are byte offsets, tabs
// stand four columns wide, and colours are terminal codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/span.h"

namespace brumo {

enum class LabelColour { Red, Yellow };

struct ReportLabel {
  Span span;
  std::string text;
  LabelColour colour = LabelColour::Red;
};

struct Report {
  std::string message;
  Span location;
  std::vector<ReportLabel> labels;
};

// Always valid UTF-8: stray bytes and control characters of quoted source
// lines are shown as U+FFFD.
std::string render_report(const Report& report, std::string_view source_name, std::string_view source);

}  // namespace brumo
