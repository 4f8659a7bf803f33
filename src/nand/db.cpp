// The slot table of the NAND part records, in the order of the one list.
#include "nand/db.h"

namespace kf {

#define NAND_DB_SLOT(record) &record,
const nand_chip_rec* const G_nand_db[NAND_DB_SLOTS + 1] = {NAND_DB_SLOT_RECORDS(NAND_DB_SLOT) nullptr};
#undef NAND_DB_SLOT

}  // namespace kf
