#pragma once
// GET /api/sensors: the machine's temperatures, fans and batteries as JSON, with the headers of
// /api/stats.
#include "http/message.h"
#include "snapshot/collectors.h"

namespace handlers {

// Answers every method, as /api/stats does, with a fresh reading taken on the blocking pool.
http::Handler SensorsHandler(snapshot::CollectorContext context);

} // namespace handlers
