// Zone files for machines without a zone database: those of the tzdata
// Python package, when it is installed.
#pragma once

namespace corehost_py {

// Tells the zone catalog where the tzdata package keeps its zone files;
// looked up once per process, with the interpreter lock held. Never fails:
// without the package the machine's database is all there is.
void find_package_zones();

}  // namespace corehost_py
