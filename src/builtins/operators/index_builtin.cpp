/*
 * Looks up items, rows, columns or keys for `@`, and stores a value under a dictionary key.
 * index_value sorts the index into an IndexClass and hands both operands to the helper for the
 * collection's kind, which refuses the classes it has no meaning for. Integer positions pass
 * through resolve, so one out of range yields null and not an error. An unknown name gives null
 * from a dictionary but an error from a frame. An expression on either side leads to a gather
 * expression instead of a lookup.
 */
#include "builtins/operators/index_builtin.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <atomic>

#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/exec/gather/take_rows.h"

#include "value/conversions.h"

namespace brumo {
namespace {

// What an index asks for, apart from its exact type. BoolAtom is kept apart from IntAtom because
// only frames accept it; Other is refused by each collection helper.
enum class IndexClass { IntAtom, BoolAtom, Positions, NameAtom, Names, Other };

IndexClass classify(const OmbraObj& index) {
  switch (index.kind()) {
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: return IndexClass::IntAtom;
    case Kind::Boolean: return IndexClass::BoolAtom;
    case Kind::String:
    case Kind::Symbol: return IndexClass::NameAtom;
    case Kind::Series: {
      // A series is judged by its type code, not its contents: codes 1 to 5 are later cast to
      // int64 positions, and 13 and 14 are read cell by cell as text.
      const int16_t code = type_code(index);
      if (code >= 1 && code <= 5) return IndexClass::Positions;
      if (code == 13 || code == 14) return IndexClass::Names;
      return IndexClass::Other;
    }
    default: return IndexClass::Other;
  }
}

// index_value refuses these atoms before classifying, though an expression operand is dealt with
// earlier still.
bool temporal_atom(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Date:
    case Kind::Time:
    case Kind::Datetime:
    case Kind::Timestamp:
    case Kind::Duration: return true;
    default: return false;
  }
}

// Counts from the end when negative; nothing when out of range.
std::optional<int64_t> resolve(int64_t p, int64_t length) {
  // For length 5, -1 becomes 4 and -5 becomes 0, while -6 and 5 give nothing. With length 0 no
  // position resolves.
  if (p < 0) {
    if (p < -length) return std::nullopt;
    p += length;
  }
  if (p >= length) return std::nullopt;
  return p;
}

BrumoErr arrow_err(const arrow::Status& st) { return BrumoErr::Err(st.ToString()); }

// The resolved row positions of a position series; out-of-range and null
// positions become nulls, which gather as null elements or rows.
Result<std::shared_ptr<arrow::Array>> gather_positions(const frame::Series& index, int64_t length) {
  auto cast = arrow::compute::Cast(arrow::Datum(index.data()), arrow::int64());
  if (!cast.ok()) return arrow_err(cast.status());
  arrow::Int64Builder builder;
  // The unchecked appends below rely on this: the loops append exactly one entry for each index
  // element, null or not.
  auto st = builder.Reserve(index.length());
  if (!st.ok()) return arrow_err(st);
  for (const auto& chunk : cast->chunked_array()->chunks()) {
    const auto& ints = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t k = 0; k < ints.length(); ++k) {
      std::optional<int64_t> p;
      if (!ints.IsNull(k)) p = resolve(ints.Value(k), length);
      if (p)
        builder.UnsafeAppend(*p);
      else
        builder.UnsafeAppendNull();
    }
  }
  std::shared_ptr<arrow::Array> out;
  st = builder.Finish(&out);
  if (!st.ok()) return arrow_err(st);
  return out;
}

// The same positions as row numbers for a gather (frame::kNoRow where a
// position gives a null), resolved on the engine's pool.
Result<frame::RowVector> gather_rows(const frame::Series& index, int64_t length) {
  // Holds the data, cast or not, until the function ends; the raw chunk pointers gathered below
  // depend on it.
  std::shared_ptr<arrow::ChunkedArray> ints = index.data();
  if (ints->type()->id() != arrow::Type::INT64) {
    auto cast = arrow::compute::Cast(arrow::Datum(index.data()), arrow::int64());
    if (!cast.ok()) return arrow_err(cast.status());
    ints = cast->chunked_array();
  }
  // Sized in full before the parallel part, so that tasks write to existing slots and the vector
  // never grows under them.
  frame::RowVector rows(static_cast<size_t>(ints->length()));
  std::vector<std::pair<const arrow::Int64Array*, int64_t>> chunks;
  int64_t first = 0;
  for (const auto& chunk : ints->chunks()) {
    // Each chunk is stored with the output row where it starts. With chunks of 3 and 4 elements
    // the starts are 0 and 3, so element 1 of the second chunk writes row 4.
    chunks.emplace_back(static_cast<const arrow::Int64Array*>(chunk.get()), first);
    first += chunk->length();
  }
  // No lock is needed: chunk starts and the ranges within a chunk do not overlap, so each task
  // writes its own rows.
  frame::parallel_for(chunks.size(), [&](size_t c) {
    const auto& [chunk, at] = chunks[c];
    frame::parallel_ranges(static_cast<size_t>(chunk->length()), 1 << 16, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const auto i = static_cast<int64_t>(k);
        std::optional<int64_t> p;
        if (!chunk->IsNull(i)) p = resolve(chunk->Value(i), length);
        rows[static_cast<size_t>(at + i)] = p ? *p : frame::kNoRow;
      }
    });
    return true;
  });
  return rows;
}

// An array of one position, so that a single frame row goes through the same take as many; a
// missing position becomes one null entry.
Result<std::shared_ptr<arrow::Array>> one_position(std::optional<int64_t> p) {
  arrow::Int64Builder builder;
  auto st = p ? builder.Append(*p) : builder.AppendNull();
  if (!st.ok()) return arrow_err(st);
  std::shared_ptr<arrow::Array> out;
  st = builder.Finish(&out);
  if (!st.ok()) return arrow_err(st);
  return out;
}

// Expects positions already resolved against this frame's height: they are in range or null, and a
// null gives a row of nulls.
Result<OmbraObj> take_rows(const frame::DataFrame& df, const std::shared_ptr<arrow::Array>& positions) {
  auto taken = arrow::compute::Take(arrow::Datum(df.table()), arrow::Datum(positions));
  if (!taken.ok()) return arrow_err(taken.status());
  return OmbraObj::data_frame(frame::DataFrame(taken->table()));
}

// Yields one text per cell. A cell that has no text becomes the empty name and is not skipped, so
// results stay aligned with the index. The text is copied because the cell lives for one pass
// only.
Result<std::vector<std::string>> name_texts(const frame::Series& names) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(names.length()));
  for (int64_t i = 0; i < names.length(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj cell, OmbraObj::from_any_value(*names.data(), i));
    auto text = cell.as_str();
    out.emplace_back(text.ok() ? std::string(*text) : std::string());
  }
  return out;
}

// coll is the same value as s, passed along only so that the error can name its type; the list,
// dictionary and frame helpers do likewise.
Result<OmbraObj> index_series(const frame::Series& s, const OmbraObj& index, IndexClass cls, const OmbraObj& coll) {
  if (cls == IndexClass::IntAtom) {
    BRUMO_ASSIGN_OR_RETURN(int64_t p, index.to_i64());
    auto at = resolve(p, s.length());
    if (!at) return OmbraObj::null();
    return OmbraObj::from_any_value(*s.data(), *at);
  }
  if (cls == IndexClass::Positions) {
    // Rows marked kNoRow come out as null elements, so the result has one element per position.
    BRUMO_ASSIGN_OR_RETURN(auto rows, gather_rows(index.get<Kind::Series>(), s.length()));
    BRUMO_ASSIGN_OR_RETURN(auto taken, frame::take_rows(s, std::span<const int64_t>(rows)));
    return OmbraObj::series(std::move(taken));
  }
  return BrumoErr::UnsupportedBinaryOpErr("@", type_name(coll), type_name(index));
}

// One position gives the item itself, while a position series gives a list, even when it holds a
// single position.
Result<OmbraObj> index_list(const MixedList& items, const OmbraObj& index, IndexClass cls, const OmbraObj& coll) {
  const auto length = static_cast<int64_t>(items.size());
  if (cls == IndexClass::IntAtom) {
    BRUMO_ASSIGN_OR_RETURN(int64_t p, index.to_i64());
    auto at = resolve(p, length);
    return at ? items[static_cast<size_t>(*at)] : OmbraObj::null();
  }
  if (cls == IndexClass::Positions) {
    BRUMO_ASSIGN_OR_RETURN(auto positions, gather_positions(index.get<Kind::Series>(), length));
    const auto& ints = static_cast<const arrow::Int64Array&>(*positions);
    MixedList out;
    out.reserve(static_cast<size_t>(ints.length()));
    // The null test must come first, since the value in a null slot means nothing. A position that
    // is not null was resolved against this list, so it is within bounds.
    for (int64_t k = 0; k < ints.length(); ++k)
      out.push_back(ints.IsNull(k) ? OmbraObj::null() : items[static_cast<size_t>(ints.Value(k))]);
    return OmbraObj::list(std::move(out));
  }
  return BrumoErr::UnsupportedBinaryOpErr("@", type_name(coll), type_name(index));
}

// Keys are looked up by text, so a string and a symbol with the same text find the same entry.
// Integer positions are refused.
Result<OmbraObj> index_dict(const Dict& dict, const OmbraObj& index, IndexClass cls, const OmbraObj& coll) {
  if (cls == IndexClass::NameAtom) {
    const OmbraObj* found = dict.find(*index.as_str());
    return found ? *found : OmbraObj::null();
  }
  if (cls == IndexClass::Names) {
    BRUMO_ASSIGN_OR_RETURN(auto keys, name_texts(index.get<Kind::Series>()));
    MixedList values;
    values.reserve(keys.size());
    for (const auto& key : keys) {
      const OmbraObj* found = dict.find(key);
      values.push_back(found ? *found : OmbraObj::null());
    }
    // The values become a series if they convert to one and otherwise stay a list, so the result's
    // kind depends on what was found. The list is built from a copy, because values is still
    // needed for the fallback.
    auto series = mixed_list_to_series(OmbraObj::list(values));
    if (series.ok()) return OmbraObj::series(std::move(*series));
    return OmbraObj::list(std::move(values));
  }
  return BrumoErr::UnsupportedBinaryOpErr("@", type_name(coll), type_name(index));
}

Result<OmbraObj> first_column_series(const frame::DataFrame& df) {
  if (df.width() < 1) return BrumoErr::Err("no column selected");
  return OmbraObj::series(df.column(0));
}

// Integers and booleans select rows, names select columns. One name gives a series, but a series
// of names gives a frame, even for one name.
Result<OmbraObj> index_frame(const frame::DataFrame& df, const OmbraObj& index, IndexClass cls,
                             const OmbraObj& coll) {
  switch (cls) {
    case IndexClass::IntAtom:
    case IndexClass::BoolAtom: {
      BRUMO_ASSIGN_OR_RETURN(int64_t p, index.to_i64());
      // A position out of range still gives a one-row frame, filled with nulls, where a series or
      // list would give a plain null.
      BRUMO_ASSIGN_OR_RETURN(auto position, one_position(resolve(p, df.height())));
      return take_rows(df, position);
    }
    case IndexClass::Positions: {
      BRUMO_ASSIGN_OR_RETURN(auto positions, gather_positions(index.get<Kind::Series>(), df.height()));
      return take_rows(df, positions);
    }
    case IndexClass::NameAtom: {
      BRUMO_ASSIGN_OR_RETURN(frame::DataFrame one, select_df_column(df, std::string(*index.as_str())));
      return first_column_series(one);
    }
    case IndexClass::Names: {
      BRUMO_ASSIGN_OR_RETURN(auto names, name_texts(index.get<Kind::Series>()));
      BRUMO_ASSIGN_OR_RETURN(frame::DataFrame picked, select_df_columns(df, names));
      return OmbraObj::data_frame(std::move(picked));
    }
    default: return BrumoErr::UnsupportedBinaryOpErr("@", type_name(coll), type_name(index));
  }
}

// A query expression gathering the collection at the index positions,
// one value per position and null for a position out of range.
Result<OmbraObj> gather_expr(const OmbraObj& collection, const OmbraObj& index) {
  BRUMO_ASSIGN_OR_RETURN(frame::Expr c, collection.to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(frame::Expr i, index.to_lit_expr());
  return OmbraObj::expr(frame::function("gather", {c, i}, {{"returns_scalar", false}, {"null_on_oob", true}}));
}

}  // namespace

// Columns come out in the order asked for, not the frame's order. The first repeated or unknown
// name ends the selection with an error.
Result<frame::DataFrame> select_df_columns(const frame::DataFrame& df, const std::vector<std::string>& names) {
  const auto all = df.column_names();
  std::vector<frame::Series> picked;
  picked.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // Compares each name with those before it: for (a, b, a) the error comes at the third name.
    // The cost grows with the square of the number of names.
    for (size_t j = 0; j < i; ++j)
      if (names[j] == names[i])
        return BrumoErr::Err("duplicate: column with name '" + names[i] + "' has more than one occurrence");
    auto column = df.column(names[i]);
    if (!column) return BrumoErr::Err("not found: \"" + names[i] + "\" not found");
    picked.push_back(std::move(*column));
  }
  // With no columns there is nothing to take a height from, so the empty table is given the
  // frame's row count explicitly.
  if (picked.empty()) {
    auto schema = arrow::schema({});
    auto table = arrow::Table::Make(schema, std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, df.height());
    return frame::DataFrame(table);
  }
  return frame::DataFrame::from_columns(picked);
}

Result<frame::DataFrame> select_df_column(const frame::DataFrame& df, const std::string& name) {
  return select_df_columns(df, {name});
}

// Expressions must be tested first, as they are described and not evaluated; the type checks after
// that are for real values only.
Result<OmbraObj> index_value(const OmbraObj& collection, const OmbraObj& index) {
  if (collection.is(Kind::Expr) || index.is(Kind::Expr)) return gather_expr(collection, index);
  if (type_code(collection) < 0 || temporal_atom(index)) return BrumoErr::UnsupportedBinaryOpErr("@", type_name(collection), type_name(index));
  // Comes before the helpers because they call Arrow's Cast and Take; if the setup fails, its
  // error is returned and nothing is looked up.
  BRUMO_TRY(frame::ensure_compute());
  const IndexClass cls = classify(index);
  switch (collection.kind()) {
    case Kind::Series: return index_series(collection.get<Kind::Series>(), index, cls, collection);
    case Kind::MixedList: return index_list(collection.get<Kind::MixedList>(), index, cls, collection);
    case Kind::Dict: return index_dict(collection.get<Kind::Dict>(), index, cls, collection);
    case Kind::DataFrame: return index_frame(collection.get<Kind::DataFrame>(), index, cls, collection);
    default: return BrumoErr::UnsupportedBinaryOpErr("@", type_name(collection), type_name(index));
  }
}

Result<OmbraObj> index_builtin(Args args) {
  // The count is checked before either argument is read.
  if (args.size() != 2) return BrumoErr::MismatchedArgNumErr(2, args.size());
  return index_value(args[0], args[1]);
}

Result<OmbraObj> index_assign(OmbraObj current, OmbraObj value, std::span<const OmbraObj> indices) {
  // Works on the by-value parameter and returns it; on an error the altered or unaltered local is
  // dropped and only the error goes back.
  BRUMO_TRY(index_assign_in_place(current, std::move(value), indices));
  return current;
}

Status index_assign_in_place(OmbraObj& target, OmbraObj value, std::span<const OmbraObj> indices) {
  // Every check comes before the change, so that a refused assignment
  // leaves the target as it was.
  if (!target.is(Kind::Dict)) return BrumoErr::EvalErr("Not support index assignment for '" + target.fmt() + "'");
  if (indices.empty()) return BrumoErr::EvalErr("required at least one index for indices assignment");
  const OmbraObj& key = indices[0];
  // The key's type is checked before the mutable access below, so a refused key does not cause
  // shared items to be separated.
  if (!key.is(Kind::String) && !key.is(Kind::Symbol)) return BrumoErr::MismatchedTypeErr("str", type_name(key));
  Dict& dict = target.get<Kind::Dict>();  // private to target from here on
  // The last other holder may have let go of the items on another thread
  // just now: its reads of them come before the change made here.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::string& name = key.is(Kind::Symbol) ? key.get<Kind::Symbol>() : key.get<Kind::String>();
  // A known key has its value replaced where it stands, which keeps its place among the entries;
  // an unknown key is inserted.
  if (OmbraObj* held = dict.find(name))
    *held = std::move(value);
  else
    dict.insert(name, std::move(value));
  return {};
}

}  // namespace brumo
