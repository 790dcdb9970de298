#include "frame/display/settings.h"

#include <atomic>

namespace brumo::frame {
namespace {

// Each field on its own: readers may see a mix of an old and a new setting
// while another thread changes several, which is harmless for a display.
std::atomic<int64_t> g_max_rows{DisplaySettings{}.max_rows};
std::atomic<int64_t> g_max_columns{DisplaySettings{}.max_columns};
std::atomic<bool> g_shape_below{DisplaySettings{}.shape_below};

}  // namespace

DisplaySettings display_settings() {
  return DisplaySettings{g_max_rows.load(std::memory_order_relaxed), g_max_columns.load(std::memory_order_relaxed),
                         g_shape_below.load(std::memory_order_relaxed)};
}

void set_display_settings(const DisplaySettings& settings) {
  set_display_max_rows(settings.max_rows);
  set_display_max_columns(settings.max_columns);
  set_display_shape_below(settings.shape_below);
}

void set_display_max_rows(int64_t rows) { g_max_rows.store(rows, std::memory_order_relaxed); }
void set_display_max_columns(int64_t columns) { g_max_columns.store(columns, std::memory_order_relaxed); }
void set_display_shape_below(bool below) { g_shape_below.store(below, std::memory_order_relaxed); }

}  // namespace brumo::frame
