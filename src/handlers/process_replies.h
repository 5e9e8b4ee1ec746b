#pragma once
// The bytes of /api/processes replies, shared: requests that ask for the same rows of the same
// view (the same listing and rates; the same order, limit, filter and command lines) while that
// reply is being made wait for it (handoff::SharedPoolWork) and are all sent the one copy. A reply
// is made on the blocking pool, since it may read a command line per process.
#include "snapshot/process_watch.h"
#include "snapshot/processes_json.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace handlers {

class ProcessReplies {
public:
    ProcessReplies(boost::asio::any_io_executor pool, snapshot::CommandReader readCommand);

    // The reply's body: its JSON and a line feed.
    boost::asio::awaitable<std::shared_ptr<const std::string>> reply(snapshot::ProcessView view,
                                                                     snapshot::ProcessSelection selection);

private:
    struct Making;
    const boost::asio::any_io_executor pool_;
    const snapshot::CommandReader readCommand_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Making>> making_; // the replies under way: a few at a time
};

} // namespace handlers
