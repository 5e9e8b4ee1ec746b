#include "access/guard.h"

#include "access/basic_credentials.h"
#include "config_files.h"
#include "console/excerpt.h"
#include "console/log.h"
#include "digest.h"
#include "handoff/awaiting.h"
#include "password_check.h"
#include "verified_cache.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace access_control {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto lookEvery = std::chrono::seconds(1);

// A file the protection in force was read from, as it looked when read.
struct Watched {
    std::filesystem::path path;
    FileStatus status;
    std::optional<Digest> content; // none after a failed reading: the content is not known then
};

// Each status is taken after the reading, and counted as taken when the reading began: a file
// changed meanwhile is then unsure (changeBetween) and compared by its content.
std::vector<Watched> watchedAfterReading(const Protection& protection) {
    std::vector<Watched> watched;
    for (const auto& [path, content] : protection.sources) {
        auto status = statusOf(path);
        status.taken = std::min(status.taken, protection.readFrom);
        watched.push_back({path, status, content});
    }
    return watched;
}

// The largest change among the files; an unsure one whose content is not known counts as none,
// since there is nothing to compare it with (a change then shows in its status).
FileChange changeOf(const std::vector<Watched>& watched, const std::vector<FileStatus>& now) {
    auto change = FileChange::none;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const auto one = changeBetween(watched[i].status, now[i]);
        if (one == FileChange::changed) return one;
        if (one == FileChange::unsure && watched[i].content) change = one;
    }
    return change;
}

bool sameContent(const Watched& file) {
    if (!file.content) return true;
    const auto bytes = readConfigFile(file.path);
    return bytes && sha256({bytes->text()}) == *file.content;
}

} // namespace

struct Guard::State {
    std::filesystem::path file;
    asio::any_io_executor pool;
    asio::any_io_executor passwordLane; // a strand of the pool: one bcrypt at a time
    std::atomic<int> checks{0};         // waiting on the lane or running there
    std::mutex lock;
    std::shared_ptr<const Protection> protection;
    std::vector<Watched> watched; // protection->sources, or those of a failed reading since
    Clock::time_point nextLook;
    bool reading = false; // a look or a reading is under way on the pool: watched is left to it

    // On the pool: the files whose status could not tell compared by content. `statuses` were
    // taken before the contents are read, so a change after them shows in the next look.
    void confirm(std::vector<Watched> files, std::vector<FileStatus> statuses) {
        const bool same = std::ranges::all_of(files, sameContent);
        {
            const std::scoped_lock hold(lock);
            for (std::size_t i = 0; i < watched.size(); ++i) {
                watched[i].status = statuses[i];
                // A reading that fails is then logged once, as after a change of status.
                if (!same) watched[i].content.reset();
            }
            if (same) {
                reading = false;
                return;
            }
        }
        read();
    }

    // On the pool: the file read again, then put in force or its failure logged.
    void read() {
        std::shared_ptr<const Protection> previous;
        {
            const std::scoped_lock hold(lock);
            previous = protection;
        }
        auto next = loadProtection(file, previous.get());
        // By what this reading named, so a file named anew is watched too.
        auto after = next ? watchedAfterReading(**next) : std::vector<Watched>{};
        const std::scoped_lock hold(lock);
        reading = false;
        if (!next) {
            console::logLine("web-config: " + next.error() + "; the settings in force stay");
            return;
        }
        protection = std::move(*next);
        watched = std::move(after);
        const auto name = console::shortened(utf8Name(file), console::nameExcerptLength);
        console::logLine("web-config: " + name + " read again; new connections use it");
    }
};

Guard::Guard(std::filesystem::path file, std::shared_ptr<const Protection> first, asio::any_io_executor pool)
    : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->pool = pool;
    state_->passwordLane = asio::make_strand(pool);
    state_->watched = watchedAfterReading(*first);
    state_->protection = std::move(first);
    state_->nextLook = Clock::now() + lookEvery;
}

std::shared_ptr<const Protection> Guard::current() const {
    auto& state = *state_;
    std::unique_lock hold(state.lock);
    const auto now = Clock::now();
    if (state.reading || now < state.nextLook) return state.protection;
    state.nextLook = now + lookEvery;
    std::vector<std::filesystem::path> paths;
    for (const auto& file : state.watched) paths.push_back(file.path);
    auto protection = state.protection;
    hold.unlock();
    // A few status queries of local files, once a second at most: cheaper than a hop to the pool.
    // None reads a file, so none waits on a FIFO.
    std::vector<FileStatus> statuses;
    for (const auto& path : paths) statuses.push_back(statusOf(path));
    hold.lock();
    if (state.reading) return protection;
    switch (changeOf(state.watched, statuses)) {
    case FileChange::none: return protection;
    case FileChange::unsure:
        state.reading = true;
        asio::post(state.pool, [self = state_, files = state.watched, statuses = std::move(statuses)]() mutable {
            self->confirm(std::move(files), std::move(statuses));
        });
        return protection;
    case FileChange::changed: break;
    }
    // Recorded now, so a file that fails is read and logged once, not once a second.
    for (std::size_t i = 0; i < paths.size(); ++i) state.watched[i] = {paths[i], statuses[i], std::nullopt};
    state.reading = true;
    asio::post(state.pool, [self = state_] { self->read(); });
    return protection;
}

int Guard::checksUnderWay() const { return state_->checks.load(); }

namespace {

// One of the checks that may wait for the lane, held until the check is done or dropped.
class CheckSlot {
public:
    // `checks` is the guard's count, shared with the guard's state.
    explicit CheckSlot(std::shared_ptr<std::atomic<int>> checks) : checks_(std::move(checks)) {
        if (checks_->fetch_add(1) >= Guard::checksWaiting) release();
    }
    CheckSlot(CheckSlot&& other) noexcept : checks_(std::move(other.checks_)) {}
    CheckSlot& operator=(CheckSlot&&) = delete;
    ~CheckSlot() { release(); }
    bool taken() const { return checks_ != nullptr; }

private:
    void release() {
        if (checks_) checks_->fetch_sub(1);
        checks_.reset();
    }
    std::shared_ptr<std::atomic<int>> checks_;
};

} // namespace

asio::awaitable<Guard::Admission> Guard::admits(std::shared_ptr<const Protection> protection,
                                                std::optional<std::string_view> authorization,
                                                std::function<bool()> stillWanted) const {
    if (!protection->passwords) co_return Admission::admitted;
    const auto& passwords = *protection->passwords;
    if (!authorization) co_return Admission::refused;
    auto credentials = parseBasicCredentials(*authorization);
    if (!credentials) co_return Admission::refused;
    const auto user = std::ranges::find(passwords.users, credentials->user, &User::name);
    const bool known = user != passwords.users.end();
    // Keyed by the hash too: the cache outlives a reload, and a changed hash must be checked again.
    const auto pair = known ? sha256({passwords.cacheSalt, user->name, user->hash, credentials->password}) : Digest{};
    if (known && passwords.verified->contains(pair)) co_return Admission::admitted;

    // A flood of guesses must not make a real first login wait behind it for long.
    CheckSlot slot(std::shared_ptr<std::atomic<int>>(state_, &state_->checks));
    if (!slot.taken()) co_return Admission::busy;
    // Named, not a temporary of the co_await: g++ 12 copies such temporaries bitwise.
    auto check = [slot = std::move(slot), wanted = std::move(stillWanted), password = std::move(credentials->password),
                  hash = known ? user->hash : passwords.decoyHash] {
        return (!wanted || wanted()) && passwordMatches(password, hash);
    };
    const bool matches = co_await handoff::onPool(state_->passwordLane, std::move(check));
    if (!known || !matches) co_return Admission::refused;
    passwords.verified->add(pair);
    co_return Admission::admitted;
}

} // namespace access_control
