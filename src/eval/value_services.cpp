#include "eval/value_services.h"

#include <arrow/api.h>

#include <cstdio>

#include "frame/display_table.h"
#include "frame/symbols.h"
#include "value/collection_layout.h"
#include "value/float_text.h"
#include "value/func.h"
#include "value/temporal_text.h"

namespace brumo {
namespace {

std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(b));
  return buf;
}

std::string matrix_text(const Matrix& m) {
  std::string out;
  for (size_t r = 0; r < m.rows; ++r) {
    out += r == 0 ? "[[" : " [";
    for (size_t c = 0; c < m.cols; ++c) {
      if (c > 0) out += ", ";
      out += format_f64(m.at(r, c));
    }
    out += r + 1 == m.rows ? "]]" : "]\n";
  }
  return m.rows == 0 ? "[[]]" : out;
}

Result<std::shared_ptr<arrow::Scalar>> atom_scalar(const OmbraObj& v) {
  using K = Kind;
  switch (v.kind()) {
    case K::Boolean: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::BooleanScalar>(v.get<K::Boolean>()));
    case K::U8: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::UInt8Scalar>(v.get<K::U8>()));
    case K::I16: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::Int16Scalar>(v.get<K::I16>()));
    case K::I32: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::Int32Scalar>(v.get<K::I32>()));
    case K::I64: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::Int64Scalar>(v.get<K::I64>()));
    case K::Date: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::Date32Scalar>(v.get<K::Date>()));
    case K::Time:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::Time64Scalar>(v.get<K::Time>(), arrow::time64(arrow::TimeUnit::NANO)));
    case K::Datetime:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::TimestampScalar>(v.get<K::Datetime>(), arrow::timestamp(arrow::TimeUnit::MILLI)));
    case K::Timestamp:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::TimestampScalar>(v.get<K::Timestamp>(), arrow::timestamp(arrow::TimeUnit::NANO)));
    case K::Duration:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::DurationScalar>(v.get<K::Duration>(), arrow::duration(arrow::TimeUnit::NANO)));
    case K::F32: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::FloatScalar>(v.get<K::F32>()));
    case K::F64: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::DoubleScalar>(v.get<K::F64>()));
    case K::String:
    case K::Symbol: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::StringScalar>(std::string(*v.as_str())));
    default: return BrumoErr::MismatchedTypeErr("series", type_name(v));
  }
}

BrumoErr arrow_err(const arrow::Status& st) { return BrumoErr::Err(st.ToString()); }

// Atoms of one kind into one array; symbols over the shared category set.
Result<std::shared_ptr<arrow::Array>> atoms_array(const OmbraObj* items, size_t n) {
  if (items[0].is(Kind::Symbol)) {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i) texts.push_back(items[i].get<Kind::Symbol>());
    return frame::make_symbol_array(texts);
  }
  auto first = atom_scalar(items[0]);
  if (!first.ok()) return std::move(first).error();
  std::unique_ptr<arrow::ArrayBuilder> builder;
  auto st = arrow::MakeBuilder(arrow::default_memory_pool(), (*first)->type, &builder);
  if (!st.ok()) return arrow_err(st);
  for (size_t i = 0; i < n; ++i) {
    auto scalar = atom_scalar(items[i]);
    if (!scalar.ok()) return std::move(scalar).error();
    st = builder->AppendScalar(**scalar);
    if (!st.ok()) return arrow_err(st);
  }
  std::shared_ptr<arrow::Array> out;
  st = builder->Finish(&out);
  if (!st.ok()) return arrow_err(st);
  return out;
}

}  // namespace

std::string display_text(const OmbraObj& v) {
  using K = Kind;
  switch (v.kind()) {
    case K::Boolean: return v.get<K::Boolean>() ? "1b" : "0b";
    case K::U8: return hex_byte(v.get<K::U8>());
    case K::I16: return std::to_string(v.get<K::I16>()) + "h";
    case K::I32: return std::to_string(v.get<K::I32>()) + "i";
    case K::I64: return std::to_string(v.get<K::I64>());
    case K::Date: return format_date(v.get<K::Date>());
    case K::Time: return format_time(v.get<K::Time>());
    case K::Datetime: return format_datetime(v.get<K::Datetime>());
    case K::Timestamp: return format_timestamp(v.get<K::Timestamp>());
    case K::Duration: return format_duration(v.get<K::Duration>());
    case K::F32: return format_f32(v.get<K::F32>());
    case K::F64: return format_f64(v.get<K::F64>());
    case K::String: return "\"" + v.get<K::String>() + "\"";
    case K::Symbol: return "`" + v.get<K::Symbol>();
    case K::Expr: return v.get<K::Expr>().to_string();
    case K::Null: return "0n";
    case K::Series: {
      const auto& s = v.get<K::Series>();
      return display_series(s.name(), *s.data());
    }
    case K::Matrix: return matrix_text(v.get<K::Matrix>());
    case K::MixedList: {
      std::vector<std::string> parts;
      for (const auto& item : v.get<K::MixedList>()) parts.push_back(summary_text(item));
      return list_layout(parts);
    }
    case K::Dict: {
      std::vector<std::string_view> keys;
      std::vector<std::string> parts;
      for (const auto& [key, value] : v.get<K::Dict>()) {
        keys.push_back(key);
        parts.push_back(summary_text(value));
      }
      return dict_layout(keys, parts);
    }
    case K::DataFrame: return display_table(*v.get<K::DataFrame>().table());
    case K::LazyFrame: return "LazyFrame";
    case K::Fn: return v.get<K::Fn>()->to_string();
    case K::Err: return v.get<K::Err>();
    case K::Return: return display_text(*v.get<K::Return>());
    case K::DelayedArg: return "::";
    case K::ParDataFrame: {
      const auto& t = *v.get<K::ParDataFrame>();
      return "([] `par_df " + t.name + ", " + df_type_text(t.df_type) + ")";
    }
  }
  return "0n";
}

std::string summary_text(const OmbraObj& v) {
  using K = Kind;
  switch (v.kind()) {
    case K::Series: {
      const auto& s = v.get<K::Series>();
      return type_name(v) + "(" + std::to_string(s.length()) + ") " + s.name();
    }
    case K::DataFrame: {
      std::string cols;
      for (const auto& name : v.get<K::DataFrame>().column_names()) cols += (cols.empty() ? "" : "|") + name;
      return "df(" + cols + ")";
    }
    case K::MixedList: return "list(" + std::to_string(v.len()) + ")";
    case K::Dict: return "dict(" + std::to_string(v.len()) + ")";
    case K::Matrix: {
      const auto& m = v.get<K::Matrix>();
      return "matrix(" + std::to_string(m.rows) + "x" + std::to_string(m.cols) + ")";
    }
    default: return display_text(v);
  }
}

Result<frame::Series> value_to_series(const OmbraObj& v) {
  if (const auto* s = v.get_if<Kind::Series>()) return *s;
  if (v.is_null()) return frame::Series(std::string(), std::make_shared<arrow::NullArray>(1));
  if (!v.is_atom()) return BrumoErr::MismatchedTypeErr("series", type_name(v));
  auto array = atoms_array(&v, 1);
  if (!array.ok()) return std::move(array).error();
  return frame::Series(std::string(), *array);
}

Result<frame::Expr> value_to_lit_expr(const OmbraObj& v) {
  if (const auto* e = v.get_if<Kind::Expr>()) return *e;
  if (v.is_null()) return frame::null_lit();
  if (const auto* s = v.get_if<Kind::Series>()) return frame::lit(*s);
  if (v.is_atom()) {
    auto scalar = atom_scalar(v);
    if (!scalar.ok()) return std::move(scalar).error();
    return frame::lit(*scalar);
  }
  return BrumoErr::UnsupportedQueryValueTypeErr(type_name(v));
}

Result<frame::Series> list_to_series(const MixedList& items) {
  bool unified = !items.empty();
  if (unified) {
    const int16_t code = type_code(items[0]);
    for (const auto& item : items)
      if (!item.is_atom() || type_code(item) != code) {
        unified = false;
        break;
      }
  }
  if (!unified) return BrumoErr::EvalErr("Not a unified data type mixed list, '" + display_text(OmbraObj::list(items)) + "'");
  auto array = atoms_array(items.data(), items.size());
  if (!array.ok()) return std::move(array).error();
  return frame::Series(std::string(), *array);
}

Result<MixedList> value_to_items(const OmbraObj& v) {
  if (v.is_atom() || v.is(Kind::Expr) || v.is_null() || v.is(Kind::Fn)) return MixedList{v};
  if (const auto* list = v.get_if<Kind::MixedList>()) return *list;
  if (const auto* s = v.get_if<Kind::Series>()) {
    MixedList out;
    out.reserve(static_cast<size_t>(s->length()));
    for (int64_t i = 0; i < s->length(); ++i) {
      auto item = OmbraObj::from_any_value(*s->data(), i);
      if (!item.ok()) return std::move(item).error();
      out.push_back(std::move(*item));
    }
    return out;
  }
  return BrumoErr::MismatchedTypeErr("mixed list", type_name(v));
}

}  // namespace brumo
