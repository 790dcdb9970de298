// Vector literal texts into columns: one element per white-space separated
// item, an item that does not read becoming a null element. Never fail.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string_view>

namespace brumo {

// "0w" and "-0w" are the infinities, any other non-number (such as "0n")
// a null.
std::shared_ptr<arrow::Array> read_f64_vector(std::string_view text);
std::shared_ptr<arrow::Array> read_f32_vector(std::string_view text);

enum class IntVectorType { I8, U8, I16, U16, I32, U32, I64, U64, I128 };

// Items that are valid decimal integer texts of the element type become
// their value, every other item a null. 128-bit integers are held in a
// decimal column of scale 0, Arrow having no 128-bit integer type.
std::shared_ptr<arrow::Array> read_int_vector(std::string_view text, IntVectorType type);

}  // namespace brumo
