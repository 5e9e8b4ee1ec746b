#pragma once
// The Date header's form.
#include <cstdint>
#include <string>

namespace http {

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string httpDate(std::int64_t secondsSinceEpoch);
void appendHttpDate(std::string& out, std::int64_t secondsSinceEpoch);

} // namespace http
