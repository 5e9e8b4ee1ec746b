#pragma once
// The dashboard's view of the sensors and power supplies (/api/sensors): the temperatures hottest
// first, the fans, the processor package's hottest temperature, the batteries with their state and
// whether the machine runs on mains.
#include "snapshot/collectors.h"
#include "sysinfo/sensors.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace snapshot {

// The reading, taken on the blocking pool: sysfs attributes and PDH may block.
boost::asio::awaitable<sysinfo::SensorReading> collectSensors(const CollectorContext& context);

// One compact JSON object. Thermal zones a monitor chip already shows are left out; a failed or
// absent part shows nothing.
std::string encodeSensors(const sysinfo::SensorReading& reading);

} // namespace snapshot
