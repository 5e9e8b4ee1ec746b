#pragma once
// The hash a user not in the file is checked against, so that the time of an answer does not
// tell which users exist.
#include "access/web_config.h"

#include <string>
#include <vector>

namespace access_control {

// The cost most of the file's users have (the lower one where two are as common): an unknown
// name then costs what a check of most real users costs, and never more than the dearest one.
// 10, bcrypt's usual cost, for a file without users.
int decoyCost(const std::vector<int>& userCosts);

// A hash at the cost decoyCost gives for these users, which no password matches.
std::string decoyHashFor(const std::vector<User>& users);

} // namespace access_control
