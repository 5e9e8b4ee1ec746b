#pragma once
// The protection in force, read again when its file changes, and the check of a request's
// credentials against it. Shared by every connection; safe to use from every I/O thread.
#include "access/protection.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace access_control {

class Guard {
public:
    // `first` is the file as read at start. Passwords are checked on the pool, one at a time, so
    // that a burst of guesses holds one of its threads and never the others' work.
    Guard(std::filesystem::path file, std::shared_ptr<const Protection> first, boost::asio::any_io_executor pool);

    // The protection for a new connection or request. At most once a second it also looks whether
    // the file, or one it names, has changed; a change is read on the pool meanwhile, and applies
    // once read. A file that fails keeps the protection in force and logs one line.
    std::shared_ptr<const Protection> current() const;

    // Whether a request with this Authorization value (none: absent) may be served. A pair found
    // good before costs a digest; any other a bcrypt on the pool, an unknown user as much as a
    // known one. At most `checksWaiting` such checks wait or run at a time: beyond them a request
    // is `busy` at once, never queued. `stillWanted`, asked on the pool just before the check
    // runs, drops a check whose client has gone meanwhile (then `refused`).
    enum class Admission { admitted, refused, busy };
    static constexpr int checksWaiting = 16;
    boost::asio::awaitable<Admission> admits(std::shared_ptr<const Protection> protection,
                                             std::optional<std::string_view> authorization,
                                             std::function<bool()> stillWanted = {}) const;

    // How many checks wait or run now (for tests and the bench).
    int checksUnderWay() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace access_control
