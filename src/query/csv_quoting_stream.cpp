/*
 * Rewrites fully quoted CSV as it streams through, keeping quotes only around the fields that need
 * them. Write runs a three-state scan whose state, open field and pending text last between calls,
 * so a chunk may end anywhere, even between two quotes. Finished text gathers in one buffer, which
 * pass_on hands to the wrapped stream. Close must run to settle the last field and send the rest.
 */
#include "query/csv_quoting_stream.h"

#include <string_view>

namespace brumo::query {
namespace {

constexpr size_t kPassOnBytes = 1 << 16;

}  // namespace

CsvQuotingStream::CsvQuotingStream(std::shared_ptr<arrow::io::OutputStream> out, char separator)
    : out_(std::move(out)), separator_(separator) {}

// The content arrives unescaped, so a quote in it is doubled again: a"b goes out as "a""b", while
// abc loses its quotes.
void CsvQuotingStream::end_field() {
  const char special[] = {separator_, '"', '\r', '\n'};
  const bool needs_quotes =
      field_.empty() || field_.find_first_of(std::string_view(special, sizeof special)) != std::string::npos;
  if (!needs_quotes) {
    pending_ += field_;
  } else {
    pending_.push_back('"');
    for (char c : field_) {
      if (c == '"') pending_.push_back('"');
      pending_.push_back(c);
    }
    pending_.push_back('"');
  }
  field_.clear();
  state_ = State::Outside;
}

arrow::Status CsvQuotingStream::Write(const void* data, int64_t nbytes) {
  if (closed_) return arrow::Status::Invalid("write to a closed CSV stream");
  std::string_view rest(static_cast<const char*>(data), static_cast<size_t>(nbytes));
  while (!rest.empty()) {
    switch (state_) {
      case State::Outside: {
        // Separators, line ends and missing values pass as they are.
        const size_t quote = rest.find('"');
        pending_.append(rest.substr(0, quote));
        if (quote == std::string_view::npos) {
          rest = {};
        } else {
          state_ = State::Quoted;
          rest.remove_prefix(quote + 1);
        }
        break;
      }
      case State::Quoted: {
        const size_t quote = rest.find('"');
        field_.append(rest.substr(0, quote));
        if (quote == std::string_view::npos) {
          rest = {};
        } else {
          state_ = State::QuoteInQuoted;
          rest.remove_prefix(quote + 1);
        }
        break;
      }
      case State::QuoteInQuoted:
        if (rest.front() == '"') {  // a doubled quote inside the field
          field_.push_back('"');
          state_ = State::Quoted;
          rest.remove_prefix(1);
        } else {
          // The byte is not consumed here: end_field sets the state to Outside, and the next turn
          // handles it there.
          end_field();
        }
        break;
    }
  }
  // Counts the bytes taken in, so Tell can differ from what `out_` received.
  position_ += nbytes;
  return pass_on(false);
}

arrow::Status CsvQuotingStream::pass_on(bool all) {
  if (pending_.empty() || (!all && pending_.size() < kPassOnBytes)) return arrow::Status::OK();
  ARROW_RETURN_NOT_OK(out_->Write(pending_.data(), static_cast<int64_t>(pending_.size())));
  pending_.clear();
  return arrow::Status::OK();
}

// A field still open stays: its closing quote may be a doubled one.
arrow::Status CsvQuotingStream::Flush() {
  ARROW_RETURN_NOT_OK(pass_on(true));
  return out_->Flush();
}

arrow::Status CsvQuotingStream::Close() {
  if (closed_) return arrow::Status::OK();
  closed_ = true;
  // A quote that is the very last byte proves to be a closing one only now, as nothing follows it.
  if (state_ == State::QuoteInQuoted) end_field();
  ARROW_RETURN_NOT_OK(pass_on(true));
  return out_->Close();
}

}  // namespace brumo::query
