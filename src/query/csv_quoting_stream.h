// CSV text that quotes only the fields that need it: those holding the
// separator, a double quote, CR or LF, and empty texts (an empty field is a
// missing value). It takes CSV in which every present value is quoted and
// passes it on with the quotes removed elsewhere.
#pragma once

#include <arrow/io/interfaces.h>

#include <memory>
#include <string>

namespace brumo::query {

class CsvQuotingStream final : public arrow::io::OutputStream {
 public:
  CsvQuotingStream(std::shared_ptr<arrow::io::OutputStream> out, char separator);

  arrow::Status Close() override;
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Write(const void* data, int64_t nbytes) override;
  arrow::Status Flush() override;

 private:
  enum class State { Outside, Quoted, QuoteInQuoted };

  void end_field();
  arrow::Status pass_on(bool all);

  std::shared_ptr<arrow::io::OutputStream> out_;
  char separator_;
  State state_ = State::Outside;
  std::string field_;    // the unquoted content of the current quoted field
  std::string pending_;  // text ready for `out_`
  int64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace brumo::query
