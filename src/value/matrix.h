// Matrix: a two-dimensional array of 64-bit floats, stored row by row.
#pragma once

#include <cstddef>
#include <vector>

namespace brumo {

struct Matrix {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<double> data;  // rows * cols elements, row-major

  double at(size_t r, size_t c) const { return data[r * cols + c]; }
  double& at(size_t r, size_t c) { return data[r * cols + c]; }
};

}  // namespace brumo
