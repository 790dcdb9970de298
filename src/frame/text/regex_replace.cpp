#include "frame/text/regex_replace.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <optional>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/text/regex_dialect.h"
#include "frame/text/series_regex.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {
namespace {

// A capturing group of a pattern: where its opener starts and ends
// ("(" or "(?P<name>") and its name, if any.
struct Group {
  size_t open = 0;
  size_t body = 0;
  std::string name;
};

// The capturing groups in the order of their opening parentheses, which is
// their numbering. Escapes, \Q...\E and bracketed classes hold none.
std::vector<Group> capture_groups(std::string_view p) {
  std::vector<Group> groups;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        size_t end = p.find("\\E", i + 2);
        i = end == std::string_view::npos ? p.size() : end + 2;
      } else {
        i += 2;
      }
      continue;
    }
    if (c == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      if (i < p.size() && p[i] == ']') ++i;  // a leading ] is a member
      while (i < p.size() && p[i] != ']') {
        if (p[i] == '\\') {
          i += 2;
        } else if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
          size_t end = p.find(":]", i + 2);
          i = end == std::string_view::npos ? p.size() : end + 2;
        } else {
          ++i;
        }
      }
      ++i;
      continue;
    }
    if (c == '(') {
      if (i + 1 < p.size() && p[i + 1] == '?') {
        size_t name_at = std::string_view::npos;
        if (p.substr(i + 2, 2) == "P<") name_at = i + 4;
        else if (i + 2 < p.size() && p[i + 2] == '<' && p.substr(i + 3, 1) != "=" && p.substr(i + 3, 1) != "!")
          name_at = i + 3;
        if (name_at != std::string_view::npos) {
          size_t close = p.find('>', name_at);
          if (close == std::string_view::npos) break;  // does not compile; checked before
          groups.push_back({i, close + 1, std::string(p.substr(name_at, close - name_at))});
          i = close + 1;
          continue;
        }
        i += 2;
        continue;
      }
      groups.push_back({i, i + 1, {}});
    }
    ++i;
  }
  return groups;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group a reference names: 0 for the whole match, 1.. for groups, or
// nothing for a group that does not exist.
std::optional<size_t> group_of(std::string_view ref, const std::vector<Group>& groups) {
  bool digits = !ref.empty();
  for (char c : ref) digits &= c >= '0' && c <= '9';
  if (digits) {
    size_t n = 0;
    for (char c : ref) {
      if (n > groups.size()) return std::nullopt;  // too large to exist; no overflow
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n <= groups.size()) return n;
    return std::nullopt;
  }
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g].name == ref) return g + 1;
  return std::nullopt;
}

// A pattern and replacement the engine's rewrite takes: its replacement
// names groups as \0..\9 only, so the groups the replacement uses are the
// only ones left capturing (renumbered in order) and the rest become
// non-capturing.
struct Rewrite {
  std::string pattern;
  std::string replacement;
};

Result<Rewrite> engine_rewrite(std::string_view pattern, std::string_view replacement) {
  const std::vector<Group> groups = capture_groups(pattern);
  // First pass: the references, in order, as group numbers.
  struct Piece {
    std::string text;
    std::optional<size_t> group;  // set for a reference that exists
  };
  std::vector<Piece> pieces;
  std::vector<bool> used(groups.size() + 1, false);
  std::string text;
  for (size_t i = 0; i < replacement.size();) {
    char c = replacement[i];
    if (c != '$') {
      text += c;
      ++i;
      continue;
    }
    if (i + 1 < replacement.size() && replacement[i + 1] == '$') {
      text += '$';
      i += 2;
      continue;
    }
    std::string_view ref;
    size_t next = i + 1;
    if (next < replacement.size() && replacement[next] == '{') {
      size_t close = replacement.find('}', next + 1);
      if (close != std::string_view::npos) {
        ref = replacement.substr(next + 1, close - next - 1);
        next = close + 1;
      }
    } else {
      size_t end = next;
      while (end < replacement.size() && is_name_char(replacement[end])) ++end;
      ref = replacement.substr(next, end - next);
      next = end;
    }
    if (next == i + 1) {  // no reference: the dollar is text
      text += '$';
      ++i;
      continue;
    }
    pieces.push_back({std::move(text), group_of(ref, groups)});
    text.clear();
    if (pieces.back().group) used[*pieces.back().group] = true;
    i = next;
  }
  pieces.push_back({std::move(text), std::nullopt});

  std::vector<size_t> renumbered(groups.size() + 1, 0);
  size_t kept = 0;
  for (size_t g = 1; g <= groups.size(); ++g)
    if (used[g]) renumbered[g] = ++kept;
  if (kept > 9) return BrumoErr::Err("a replacement may refer to at most 9 capture groups");

  Rewrite out;
  size_t at = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    out.pattern.append(pattern.substr(at, groups[g].open - at));
    out.pattern += used[g + 1] ? "(" : "(?:";
    at = groups[g].body;
  }
  out.pattern.append(pattern.substr(at));
  for (const auto& piece : pieces) {
    for (char c : piece.text) {
      if (c == '\\') out.replacement += '\\';
      out.replacement += c;
    }
    if (piece.group) {
      out.replacement += '\\';
      out.replacement += static_cast<char>('0' + renumbered[*piece.group]);
    }
  }
  return out;
}

Result<arrow::Datum> replace_kernel(const arrow::Datum& texts, const Rewrite& rewrite, int64_t max_replacements) {
  BRUMO_TRY(ensure_compute());
  arrow::compute::ReplaceSubstringOptions options(rewrite.pattern, rewrite.replacement, max_replacements);
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::compute::CallFunction("replace_substring_regex", {texts}, &options));
  return out;
}

Result<Rewrite> checked_rewrite(std::string_view pattern, std::string_view replacement) {
  BRUMO_TRY(regex_check(pattern));
  return engine_rewrite(with_unicode_classes(pattern), replacement);
}

}  // namespace

Result<std::string> regex_replace_text(std::string_view text, std::string_view pattern, std::string_view replacement,
                                       int64_t max_replacements) {
  BRUMO_ASSIGN_OR_RETURN(auto rewrite, checked_rewrite(pattern, replacement));
  BRUMO_TRY(ensure_compute());
  FRAME_ASSIGN_OR_RETURN(auto one, arrow::MakeArrayFromScalar(arrow::StringScalar(std::string(text)), 1));
  BRUMO_ASSIGN_OR_RETURN(auto out, replace_kernel(arrow::Datum(one), rewrite, max_replacements));
  return std::string(static_cast<const arrow::StringArray&>(*out.make_array()).GetView(0));
}

Result<Series> series_regex_replace(const Series& texts, std::string_view pattern, std::string_view replacement,
                                    int64_t max_replacements) {
  auto rewrite = checked_rewrite(pattern, replacement);
  if (!rewrite.ok()) return BrumoErr::Err("regex error: " + rewrite.error().message());
  BRUMO_ASSIGN_OR_RETURN(auto utf8, as_utf8(texts));
  BRUMO_TRY(ensure_compute());
  // The engine's rewrite runs on one thread: slices of the rows go to the
  // pool, each compiling the pattern for itself.
  BRUMO_ASSIGN_OR_RETURN(
      auto out, run_in_slices(*utf8.data(), arrow::utf8(),
                              [&](const std::shared_ptr<arrow::Array>& slice) -> Result<std::shared_ptr<arrow::Array>> {
                                BRUMO_ASSIGN_OR_RETURN(auto done,
                                                       replace_kernel(arrow::Datum(slice), *rewrite, max_replacements));
                                return done.make_array();
                              }));
  return Series(texts.name(), out);
}

}  // namespace brumo::frame
