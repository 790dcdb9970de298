/*
 * Widens integer-like atoms to 64 bits by their kind and rewraps dataframe-layer errors under the
 * kind a caller needs.
 */
#include "query/query_convert.h"

namespace brumo {

Result<int64_t> query_to_i64(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean: return int64_t{value.get<Kind::Boolean>() ? 1 : 0};
    case Kind::U8: return int64_t{value.get<Kind::U8>()};
    case Kind::I16: return int64_t{value.get<Kind::I16>()};
    case Kind::I32: return int64_t{value.get<Kind::I32>()};
    case Kind::Date: return int64_t{value.get<Kind::Date>()};
    case Kind::I64: return value.get<Kind::I64>();
    case Kind::Time: return value.get<Kind::Time>();
    case Kind::Datetime: return value.get<Kind::Datetime>();
    case Kind::Timestamp: return value.get<Kind::Timestamp>();
    case Kind::Duration: return value.get<Kind::Duration>();
    // Strings and series, among others, are refused rather than parsed.
    default: return BrumoErr::MismatchedTypeErr("i64", type_name(value));
  }
}

// Just the message is carried over, so a caller can no longer tell the engine's error kinds apart.
BrumoErr df_error_to_err(const BrumoErr& engine_error) { return BrumoErr::Err(engine_error.message()); }

BrumoErr df_error_to_eval_err(const BrumoErr& engine_error) { return BrumoErr::EvalErr(engine_error.message()); }

}  // namespace brumo
