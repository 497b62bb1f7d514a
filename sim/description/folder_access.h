// How a machine folder is opened, apart from the folder's loader
// (sim/description/machine_folder.h), so that the chip records (sim/description/chip_record.h) take it
// without including the loader that includes them.
#pragma once

namespace sim {

// How a machine folder is opened: by a run, which writes its PROM files, or
// to look at it, which writes nothing (and works on a read-only folder).
enum class FolderAccess { read_write, read_only };

} // namespace sim
