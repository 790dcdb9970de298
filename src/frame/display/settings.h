// Process-wide settings of the table and series displays. They live in
// memory only (never in the process environment, which other threads may be
// reading) and may be changed at any time from any thread.
#pragma once

#include <cstdint>

namespace brumo::frame {

struct DisplaySettings {
  int64_t max_rows = 50;     // rows shown before the middle is elided; negative: all
  int64_t max_columns = 16;  // columns shown before the middle is elided; negative: all
  bool shape_below = true;   // "shape: (r, c)" under the grid rather than above it
};

DisplaySettings display_settings();
void set_display_settings(const DisplaySettings& settings);
void set_display_max_rows(int64_t rows);
void set_display_max_columns(int64_t columns);
void set_display_shape_below(bool below);

}  // namespace brumo::frame
