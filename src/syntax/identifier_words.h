// The words a plain identifier may turn into: keywords, booleans and the
// operator words that behave like symbol operators.
#pragma once

#include <string_view>

#include "syntax/token.h"

namespace brumo {

// Keyword kind, Bool, Op or Id for the text of a plain identifier; exact and
// case-sensitive.
Token classify_identifier(std::string_view word);

bool is_operator_word(std::string_view word);

}  // namespace brumo
