#include "replace/run_records.h"

namespace quillane {

RunTallies Tallies;

}  // namespace quillane
