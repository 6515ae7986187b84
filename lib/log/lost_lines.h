// The count of log lines that could not be written: their file could not be opened, or the write
// failed. Logging never tells its caller, so this count is where such losses show.
#pragma once

#include "lib/global/counter.h"

namespace nimbrel::log {

Counter& LostLines();

}  // namespace nimbrel::log
