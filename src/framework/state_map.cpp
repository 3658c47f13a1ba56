#include "framework/state_map.h"

namespace corvelle::framework {

void StateMap::clear() {
  std::map<std::type_index, std::shared_ptr<void>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
  // The values are destroyed outside the lock: a destructor may use the map.
}

}  // namespace corvelle::framework
