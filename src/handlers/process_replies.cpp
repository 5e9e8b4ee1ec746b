/*
 * Shares the work of concurrent process-list replies. reply looks under lock_ for a Making whose
 * view and selection match the request, or registers a new one, and then awaits its SharedPoolWork
 * outside the lock. The run starts on the first join. Once a waiter has its bytes, the entry is
 * erased, so later requests build their reply afresh.
 */
#include "handlers/process_replies.h"

#include "handoff/awaiting.h"
#include "http/shared_body.h"

#include <algorithm>

namespace handlers {

struct ProcessReplies::Making {
    Making(boost::asio::any_io_executor pool, const snapshot::CommandReader& readCommand, snapshot::ProcessView made,
           snapshot::ProcessSelection asked)
        : view(std::move(made)), selection(std::move(asked)),
          work(std::move(pool), [view = view, selection = selection, readCommand] {
              auto json = snapshot::processesReply(*view.listing, view.rates, selection, readCommand);
              json += '\n';
              return http::sharedBody(std::move(json));
          }) {}

    bool makes(const snapshot::ProcessView& other, const snapshot::ProcessSelection& asked) const {
        // Matches on the listing handle and since rather than on the rows, plus every field of the
        // selection.
        return view.listing == other.listing && view.since == other.since && selection.order == asked.order &&
               selection.limit == asked.limit && selection.filter == asked.filter &&
               selection.commandLinesShown == asked.commandLinesShown;
    }

    const snapshot::ProcessView view;
    const snapshot::ProcessSelection selection;
    handoff::SharedPoolWork<std::shared_ptr<const std::string>> work;
};

ProcessReplies::ProcessReplies(boost::asio::any_io_executor pool, snapshot::CommandReader readCommand)
    : pool_(std::move(pool)), readCommand_(std::move(readCommand)) {}

boost::asio::awaitable<std::shared_ptr<const std::string>> ProcessReplies::reply(snapshot::ProcessView view,
                                                                                 snapshot::ProcessSelection selection) {
    std::shared_ptr<Making> making;
    {
        const std::scoped_lock looking(lock_);
        const auto found = std::ranges::find_if(making_, [&](const auto& under) { return under->makes(view, selection); });
        if (found != making_.end()) {
            making = *found;
        } else {
            making = std::make_shared<Making>(pool_, readCommand_, std::move(view), std::move(selection));
            making_.push_back(making);
        }
    }
    // Not under lock_: the coroutine suspends here, and the mutex must not be held across the
    // wait.
    auto bytes = co_await making->work.join();
    {
        // Who asks from here on has a reply made anew; the view and its rows go with the last holder.
        const std::scoped_lock done(lock_);
        // Every waiter erases the same pointer; after the first, std::erase finds nothing to
        // remove.
        std::erase(making_, making);
    }
    co_return bytes;
}

} // namespace handlers
