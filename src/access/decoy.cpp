/*
 * Chooses the bcrypt cost of the decoy hash from the costs of the users' parseable hashes, then
 * builds that hash around a fixed salt and digest.
 */
#include "decoy.h"

#include "bcrypt_hash.h"

#include <algorithm>
#include <map>

namespace access_control {

int decoyCost(const std::vector<int>& userCosts) {
    std::map<int, int> usersAt; // ordered: the first of the most common is the lowest
    for (const int cost : userCosts) ++usersAt[cost];
    if (usersAt.empty()) return 10;
    // The map runs in ascending cost, and max_element keeps the first largest count, so the costs
    // 12,10,12,10 give 10.
    return std::ranges::max_element(usersAt, [](const auto& a, const auto& b) { return a.second < b.second; })->first;
}

std::string decoyHashFor(const std::vector<User>& users) {
    std::vector<int> costs;
    for (const auto& user : users)
        if (const auto setting = parseBcryptSetting(user.hash)) costs.push_back(setting->cost);
    const int cost = decoyCost(costs);
    const std::string costText{static_cast<char>('0' + cost / 10), static_cast<char>('0' + cost % 10)};
    return "$2b$" + costText + "$VelkaroDecoySaltNoOne.KeyOfNoUserVelkaroNoPasswordMat";
}

} // namespace access_control
