// The text of a two-dimensional float array: rows in brackets, one per line,
// [[1, 2],
//  [3, 4]]
// with the middle rows and columns elided for arrays of 500 elements or more.
#pragma once

#include <cstddef>
#include <string>

namespace brumo {

// `data` holds rows * columns floats, row after row.
std::string format_matrix(size_t rows, size_t columns, const double* data);

}  // namespace brumo
