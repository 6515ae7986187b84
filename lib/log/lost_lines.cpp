#include "lib/log/lost_lines.h"

namespace nimbrel::log {

Counter& LostLines() {
  // Never destroyed: a line may be lost while the process exits.
  static Counter& lost = *new Counter;
  return lost;
}

}  // namespace nimbrel::log
