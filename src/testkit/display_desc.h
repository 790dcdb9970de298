// Value descs of the display and conversion tests: the shared descs plus
// ("fn", [params]) for a built-in and ("par_df", name, "ByDate") for a
// partitioned table; lists may hold them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/value_desc.h"
#include "value/func.h"
#include "value/ombra_obj.h"
#include "value/partitioned_df.h"

namespace corehost_testkit {

// Builds the values that the printer tests show. display_value handles the tuple tags fn, par_df
// and list itself and hands other descs to value_from_desc. Lists recurse through display_value,
// so a function or a table can sit at any depth inside them. An empty optional stands for failure,
// and value_text answers it by returning null to Python, which relies on an error being set by
// then. no_op merely fills the code slot of the built-in and gives null whatever its arguments.
inline brumo::Result<brumo::OmbraObj> no_op(brumo::Args) { return brumo::OmbraObj::null(); }

inline std::optional<brumo::OmbraObj> display_value(PyObject* desc) {
  if (PyTuple_Check(desc) && PyTuple_GET_SIZE(desc) >= 1) {
    const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 0));
    if (kind == nullptr) return std::nullopt;
    const std::string k = kind;
    if (k == "fn" && PyTuple_GET_SIZE(desc) == 2) {
      std::vector<std::string> params;
      PyObject* list = PyTuple_GET_ITEM(desc, 1);
      if (!PyList_Check(list)) return value_from_desc(desc);
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        const char* name = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
        if (name == nullptr) return std::nullopt;
        params.emplace_back(name);
      }
      // The count is taken before params is moved: argument evaluation order is unspecified, so
      // params.size() inside the call could see an emptied vector.
      const size_t n = params.size();
      return brumo::OmbraObj::fn(brumo::Func::new_built_in("f", no_op, n, std::move(params)));
    }
    if (k == "par_df" && PyTuple_GET_SIZE(desc) == 3) {
      auto table = std::make_shared<brumo::PartitionedDataFrame>();
      const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 1));
      const char* type_text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 2));
      if (name == nullptr || type_text == nullptr) return std::nullopt;
      table->name = name;
      const std::string type = type_text;
      // Text other than ByDate or ByYear gives Single and raises nothing.
      table->df_type = type == "ByDate" ? brumo::DfType::ByDate
                       : type == "ByYear" ? brumo::DfType::ByYear
                                          : brumo::DfType::Single;
      return brumo::OmbraObj::par_df(table);
    }
    if (k == "list" && PyTuple_GET_SIZE(desc) == 2 && PyList_Check(PyTuple_GET_ITEM(desc, 1))) {
      PyObject* list = PyTuple_GET_ITEM(desc, 1);
      brumo::MixedList items;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        auto item = display_value(PyList_GET_ITEM(list, i));
        // One failed item fails the whole list; the items converted so far are dropped.
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return brumo::OmbraObj::list(std::move(items));
    }
  }
  return value_from_desc(desc);
}


}  // namespace corehost_testkit
