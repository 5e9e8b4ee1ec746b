#pragma once
// The process view's listings and rates: a listing now, with the rates since the view's previous
// one; when that is older than 10 s or missing, a fresh pair 500 ms apart, waited for on a timer.
// The walk of /proc runs on the blocking pool, and requests that come while one runs share it.
#include "snapshot/process_rates.h"
#include "sysinfo/process_list.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace snapshot {

struct ProcessView {
    std::shared_ptr<const sysinfo::ProcessListing> listing;
    ProcessRates rates;
    // When the rates' baseline was taken: with the listing, it tells one view from another.
    std::chrono::steady_clock::time_point since;
};

class ProcessWatch {
public:
    ProcessWatch(sysinfo::System system, boost::asio::any_io_executor blockingWork);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Fails only when the processes cannot be listed at all.
    boost::asio::awaitable<sysinfo::Result<ProcessView>> current();

    // How old the previous listing may be for rates against it.
    static constexpr auto baselineLifetime = std::chrono::seconds(10);
    static constexpr auto sampleInterval = std::chrono::milliseconds(500);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace snapshot
