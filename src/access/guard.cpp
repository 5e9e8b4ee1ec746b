#include "access/guard.h"

#include "access/basic_credentials.h"
#include "console/excerpt.h"
#include "console/log.h"
#include "digest.h"
#include "password_check.h"
#include "handoff/awaiting.h"
#include "verified_cache.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

namespace access_control {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto lookEvery = std::chrono::seconds(1);

// What a file looked like when last read: enough to see that an editor saved it or a
// certificate was replaced.
struct FileStamp {
    std::filesystem::file_time_type written{};
    std::uintmax_t size = 0;
    bool present = false;
    bool operator==(const FileStamp&) const = default;
};

std::vector<FileStamp> stampsOf(const std::vector<std::filesystem::path>& files) {
    std::vector<FileStamp> stamps;
    for (const auto& file : files) {
        std::error_code ec;
        FileStamp stamp;
        stamp.written = std::filesystem::last_write_time(file, ec);
        if (!ec) stamp.size = std::filesystem::file_size(file, ec);
        stamp.present = !ec;
        stamps.push_back(stamp);
    }
    return stamps;
}

} // namespace

struct Guard::State {
    std::filesystem::path file;
    asio::any_io_executor pool;
    asio::any_io_executor passwordLane; // a strand of the pool: one bcrypt at a time
    std::mutex lock;
    std::shared_ptr<const Protection> protection;
    std::vector<FileStamp> stamps; // of protection->sources, or of a failed reading since
    Clock::time_point nextLook;
    bool reading = false;

    // On the pool: the file read again, then put in force or its failure logged.
    void read() {
        auto next = loadProtection(file);
        const std::scoped_lock hold(lock);
        reading = false;
        if (!next) {
            console::logLine("web-config: " + next.error() + "; the settings in force stay");
            return;
        }
        protection = std::move(*next);
        // Stamped after reading, by what this reading named, so a file named anew is watched too.
        stamps = stampsOf(protection->sources);
        const auto name = console::shortened(utf8Name(file), console::nameExcerptLength);
        console::logLine("web-config: " + name + " read again; new connections use it");
    }
};

Guard::Guard(std::filesystem::path file, std::shared_ptr<const Protection> first, asio::any_io_executor pool)
    : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->pool = pool;
    state_->passwordLane = asio::make_strand(pool);
    state_->stamps = stampsOf(first->sources);
    state_->protection = std::move(first);
    state_->nextLook = Clock::now() + lookEvery;
}

std::shared_ptr<const Protection> Guard::current() const {
    auto& state = *state_;
    std::unique_lock hold(state.lock);
    const auto now = Clock::now();
    if (state.reading || now < state.nextLook) return state.protection;
    state.nextLook = now + lookEvery;
    const auto sources = state.protection->sources;
    auto protection = state.protection;
    hold.unlock();
    // A few status queries of local files, once a second at most: cheaper than a hop to the pool.
    auto stamps = stampsOf(sources);
    hold.lock();
    if (stamps == state.stamps || state.reading) return protection;
    // Stamped now, so a file that fails is read and logged once, not once a second.
    state.stamps = std::move(stamps);
    state.reading = true;
    asio::post(state.pool, [self = state_] { self->read(); });
    return protection;
}

asio::awaitable<bool> Guard::admits(std::shared_ptr<const Protection> protection,
                                    std::optional<std::string_view> authorization) const {
    if (!protection->passwords) co_return true;
    const auto& passwords = *protection->passwords;
    if (!authorization) co_return false;
    auto credentials = parseBasicCredentials(*authorization);
    if (!credentials) co_return false;
    const auto pair = sha256({passwords.cacheSalt, credentials->user, credentials->password});
    if (passwords.verified->contains(pair)) co_return true;

    const auto user = std::ranges::find(passwords.users, credentials->user, &User::name);
    const bool known = user != passwords.users.end();
    // Named, not a temporary of the co_await: g++ 12 copies such temporaries bitwise.
    auto check = [password = std::move(credentials->password), hash = known ? user->hash : passwords.decoyHash] {
        return passwordMatches(password, hash);
    };
    const bool matches = co_await handoff::onPool(state_->passwordLane, std::move(check));
    if (!known || !matches) co_return false;
    passwords.verified->add(pair);
    co_return true;
}

} // namespace access_control
