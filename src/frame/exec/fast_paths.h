// Whether queries take the morsel, selection, code and per-group-value
// paths. They always do; the test kit turns them off to compare their
// answers with those of the whole-table evaluation they stand in for.
#pragma once

namespace brumo::frame {

bool fast_paths_on();
void set_fast_paths_on(bool on);

}  // namespace brumo::frame
