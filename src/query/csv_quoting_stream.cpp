#include "query/csv_quoting_stream.h"

namespace brumo::query {
namespace {

constexpr size_t kPassOnBytes = 1 << 16;

}  // namespace

CsvQuotingStream::CsvQuotingStream(std::shared_ptr<arrow::io::OutputStream> out, char separator)
    : out_(std::move(out)), separator_(separator) {}

void CsvQuotingStream::end_field() {
  const bool needs_quotes = field_.empty() || field_.find_first_of(std::string{separator_, '"', '\r', '\n'}) !=
                                                  std::string::npos;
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
  const char* bytes = static_cast<const char*>(data);
  for (int64_t i = 0; i < nbytes; ++i) {
    const char c = bytes[i];
    switch (state_) {
      case State::Outside:
        if (c == '"')
          state_ = State::Quoted;
        else
          pending_.push_back(c);
        break;
      case State::Quoted:
        if (c == '"')
          state_ = State::QuoteInQuoted;
        else
          field_.push_back(c);
        break;
      case State::QuoteInQuoted:
        if (c == '"') {  // a doubled quote inside the field
          field_.push_back('"');
          state_ = State::Quoted;
        } else {
          end_field();
          pending_.push_back(c);
        }
        break;
    }
  }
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
  if (state_ == State::QuoteInQuoted) end_field();
  ARROW_RETURN_NOT_OK(pass_on(true));
  return out_->Close();
}

}  // namespace brumo::query
