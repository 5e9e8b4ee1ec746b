#pragma once
// The snapshot hands its blocking queries over with the one primitive the layers share.
#include "tasks/pool_hop.h"

namespace snapshot {
using tasks::onPool;
using tasks::PoolWork;
} // namespace snapshot
