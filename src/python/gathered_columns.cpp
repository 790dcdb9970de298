#include "python/gathered_columns.h"

#include <arrow/util/bit_util.h>

#include <algorithm>
#include <string>

#include "frame/column/parallel.h"
#include "frame/exec/gather/gathered_rows.h"
#include "frame/exec/morsel/morsels.h"
#include "python/arrow_exchange.h"
#include "python/column_origins.h"
#include "python/py_once_cell.h"

namespace corehost_py {
namespace {

using brumo::frame::Selection;

PyOnceCell polars_cell;

PyObject* polars_module() {
  return polars_cell.get_or_init([]() -> PyObject* { return PyImport_ImportModule("polars"); });
}

// A selection's rows as a polars Boolean Series of the source's height.
// Each morsel starts on a byte of its own, so morsels set their bits apart.
PyObject* selection_mask(const Selection& s) {
  auto bits = arrow::AllocateEmptyBitmap(s.height);
  if (!bits.ok()) return PyErr_NoMemory();
  uint8_t* out = (*bits)->mutable_data();
  brumo::frame::parallel_for(s.morsels.size(), [&](size_t m) {
    const int64_t first = brumo::frame::morsel_begin(m);
    const auto& kept = s.morsels[m];
    if (kept.all) {
      arrow::bit_util::SetBitsTo(out, first, s.length(m), true);
      return true;
    }
    for (uint32_t row : kept.rows) arrow::bit_util::SetBit(out, first + row);
    return true;
  });
  auto mask = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::BooleanArray>(s.height, *bits));
  PyRef exporter(export_column_stream(std::move(mask), true));
  if (!exporter) return nullptr;
  return PyObject_CallMethod(polars_module(), "Series", "O", exporter.get());
}

// The Series a categorical column's rows were gathered out of, with the
// selection of them; the Series empty when not known.
struct Gathered {
  PyRef source;
  std::shared_ptr<const Selection> selection;
};

Gathered gathered_from(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::DICTIONARY) return {};
  const auto* rows = brumo::frame::gathered_rows_of(column);
  if (rows == nullptr) return {};
  auto source = rows->source.lock();
  if (!source || source->length() != rows->selection->height) return {};
  PyRef series(origin_of(source));
  if (!series || PyObject_Length(series.get()) != rows->selection->height) {
    PyErr_Clear();
    return {};
  }
  return {std::move(series), rows->selection};
}

// The rows of the columns `which` (indexes into `gathered`) that one
// selection kept, out of their Series by one polars filter, into `out`.
bool select_in_polars(const Selection& s, const std::vector<size_t>& which, const std::vector<Gathered>& gathered,
                      std::vector<PyRef>& out) {
  PyObject* polars = polars_module();
  if (polars == nullptr) return false;
  // Named by place: the same Series may stand for two columns.
  PyRef sources(PyList_New(static_cast<Py_ssize_t>(which.size())));
  if (!sources) return false;
  for (size_t k = 0; k < which.size(); ++k) {
    PyObject* named = PyObject_CallMethod(gathered[which[k]].source.get(), "alias", "s", std::to_string(k).c_str());
    if (named == nullptr) return false;
    PyList_SET_ITEM(sources.get(), static_cast<Py_ssize_t>(k), named);
  }
  PyRef mask(selection_mask(s));
  if (!mask) return false;
  PyRef frame(PyObject_CallMethod(polars, "DataFrame", "O", sources.get()));
  if (!frame) return false;
  PyRef kept(PyObject_CallMethod(frame.get(), "filter", "O", mask.get()));
  if (!kept) return false;
  PyRef columns(PyObject_CallMethod(kept.get(), "get_columns", nullptr));
  if (!columns || !PyList_Check(columns.get()) || PyList_GET_SIZE(columns.get()) != static_cast<Py_ssize_t>(which.size()))
    return false;
  for (size_t k = 0; k < which.size(); ++k)
    out[which[k]] = PyRef::borrow(PyList_GET_ITEM(columns.get(), static_cast<Py_ssize_t>(k)));
  return true;
}

// polars' filter reads the whole mask, about 2 ms for 5e6 rows whatever
// it keeps, where reading codes back in costs about 5 ns a row a column:
// a selection that keeps few rows comes back the ordinary way.
bool worth_a_polars_filter(const Selection& s, size_t columns) {
  const int64_t kept = s.starts().back();
  return kept * static_cast<int64_t>(columns) * 8 >= s.height;
}

}  // namespace

std::vector<PyRef> known_polars_columns(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  forget_gone_origins();
  std::vector<PyRef> out(columns.size());
  std::vector<Gathered> gathered(columns.size());
  // The columns each distinct selection gathered, in order of first use.
  std::vector<std::pair<const Selection*, std::vector<size_t>>> by_selection;
  for (size_t i = 0; i < columns.size(); ++i) {
    out[i] = PyRef(origin_of(columns[i]));
    if (out[i]) continue;
    gathered[i] = gathered_from(columns[i]);
    if (!gathered[i].source) continue;
    const Selection* s = gathered[i].selection.get();
    auto group = std::find_if(by_selection.begin(), by_selection.end(), [&](const auto& g) { return g.first == s; });
    if (group == by_selection.end()) group = by_selection.insert(by_selection.end(), {s, {}});
    group->second.push_back(i);
  }
  for (const auto& [s, which] : by_selection) {
    if (!worth_a_polars_filter(*s, which.size())) continue;
    if (select_in_polars(*s, which, gathered, out)) continue;
    // The ordinary way still serves these columns.
    PyErr_Clear();
    for (size_t i : which) out[i] = PyRef();
  }
  return out;
}

}  // namespace corehost_py
