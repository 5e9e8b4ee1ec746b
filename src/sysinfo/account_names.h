#pragma once
// The accounts' names by SID, looked up on a thread of their own and kept: for a domain account
// whose controller cannot be reached LookupAccountSidW blocks for seconds, and a process listing
// (the route's, the history sampler's) must neither wait for it nor hold its lock meanwhile.
// Used by the Windows process listing; the lookup is given, so that its tests run on every OS.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace sysinfo {

class AccountNames {
public:
    // Gives an account's name from its SID's text ("S-1-5-21-..."), or nothing where it has none.
    using Lookup = std::function<std::optional<std::string>(const std::string& sidText)>;

    explicit AccountNames(Lookup lookup) : lookup_(std::move(lookup)) {}
    AccountNames(const AccountNames&) = delete;
    AccountNames& operator=(const AccountNames&) = delete;

    // What a listing shows for the account, at once: its name once looked up; until then, and where
    // it has none, its SID's text, as Linux shows a user id the passwd database does not know. An
    // account met for the first time is queued for the lookup thread, started with the first one.
    std::string shown(const std::string& sidText);

private:
    void lookUpQueued(std::stop_token stop);

    Lookup lookup_;
    std::mutex lock_;
    std::condition_variable_any queued_;
    // Every account met: its name, or nothing while it is looked up and where it has none.
    std::unordered_map<std::string, std::optional<std::string>> names_;
    std::deque<std::string> waiting_;
    std::jthread worker_; // last: stopped and joined (after a lookup under way) before the rest goes
};

} // namespace sysinfo
