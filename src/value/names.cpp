// Text forms of the small enumerations of the value layer.
#include "value/lang.h"
#include "value/partitioned_df.h"

namespace brumo {

const char* lang_debug_name(Lang lang) { return lang == Lang::Brumo ? "Brumo" : "Tarvik"; }

const char* df_type_text(DfType type) {
  switch (type) {
    case DfType::Single: return "Single";
    case DfType::ByDate: return "ByDate";
    case DfType::ByYear: return "ByYear";
  }
  return "Single";
}

}  // namespace brumo
