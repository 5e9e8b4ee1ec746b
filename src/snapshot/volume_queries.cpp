// The volume desk. Each request hands its queries over as it arrives, so they run during its
// 500 ms CPU sample and are answered before it ends: the common case costs one wake of an idle
// thread and no wait. One long-lived thread makes the calls. A call that takes long holds only
// that thread; a request that finds every desk thread inside such a call starts one more, and the
// spare ones leave once the calls return, so the threads number one plus the volumes hanging at
// the same time. Requests that want a volume whose call is under way wait for that call rather
// than making their own, and once a call has outlived the bound the volume is skipped, not asked
// again, until it returns.
#include "snapshot/volume_queries.h"
#include "failure_log.h"
#include "handoff/awaiting.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <utility>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

namespace snapshot {

using Clock = std::chrono::steady_clock;

// A healthy volume answers well within this; a waiting request looks this often whether the desk
// needs another thread.
constexpr auto slowCall = std::chrono::milliseconds(250);

// One call to the OS: the listing (the empty key) or the usage of the path that is the key.
using Key = std::string;
using CallResult = std::variant<sysinfo::PartitionListing, sysinfo::Result<sysinfo::VolumeUsage>>;

struct VolumeJob {
    sysinfo::System system;
    Clock::time_point deadline;
    std::optional<sysinfo::PartitionListing> listing;
    std::vector<std::pair<std::string, std::optional<sysinfo::Result<sysinfo::VolumeUsage>>>> usages;
    std::size_t unanswered = 0;
    handoff::Handoff<std::monostate> answered; // given when `unanswered` reaches 0
};

struct Call {
    std::optional<Clock::time_point> started; // none while queued
    std::vector<std::shared_ptr<VolumeJob>> askers;
    bool stuck = false; // past the bound: skipped, its answer dropped
};

struct VolumeDesk {
    std::optional<std::chrono::milliseconds> bound;
    std::mutex lock;
    std::condition_variable work;
    std::deque<Key> queue;
    std::map<Key, Call> calls; // queued, under way or stuck
    int threads = 0;
    int idle = 0;
    bool closing = false;
};

namespace {

std::string describe(const Key& key) { return key.empty() ? "partition listing" : key; }

std::string formatDuration(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + "s";
    return std::to_string(span.count()) + "ms";
}

CallResult notAnswering(const VolumeDesk& desk, const Key& key) {
    std::string error = describe(key) + ": no answer within " + formatDuration(desk.bound.value_or(slowCall));
    if (key.empty()) return sysinfo::PartitionListing{{}, std::move(error)};
    return sysinfo::Result<sysinfo::VolumeUsage>(std::unexpected(std::move(error)));
}

void want(VolumeDesk& desk, const std::shared_ptr<VolumeJob>& job, const Key& key);

// Gives the job its answer for the key; a listing adds the usage of each listed volume.
void answer(VolumeDesk& desk, const std::shared_ptr<VolumeJob>& job, const Key& key, const CallResult& result) {
    if (key.empty()) {
        if (job->listing) return;
        job->listing = std::get<sysinfo::PartitionListing>(result);
        for (const auto& entry : job->listing->entries) {
            const bool asked =
                std::ranges::any_of(job->usages, [&](const auto& slot) { return slot.first == entry.mountpoint; });
            if (entry.fstype.empty() || asked) continue;
            job->usages.emplace_back(entry.mountpoint, std::nullopt);
            ++job->unanswered;
            want(desk, job, entry.mountpoint);
        }
    } else {
        const auto slot = std::ranges::find_if(job->usages, [&](const auto& s) { return s.first == key && !s.second; });
        if (slot == job->usages.end()) return;
        slot->second = std::get<sysinfo::Result<sysinfo::VolumeUsage>>(result);
    }
    if (--job->unanswered == 0) job->answered.give({});
}

void want(VolumeDesk& desk, const std::shared_ptr<VolumeJob>& job, const Key& key) {
    auto [found, fresh] = desk.calls.try_emplace(key);
    Call& call = found->second;
    if (call.stuck) {
        answer(desk, job, key, notAnswering(desk, key));
        return;
    }
    call.askers.push_back(job);
    // The caller wakes a thread for it, after releasing the lock.
    if (fresh) desk.queue.push_back(key);
}

void serve(const std::shared_ptr<VolumeDesk>& desk) {
    std::unique_lock held(desk->lock);
    for (;;) {
        ++desk->idle;
        desk->work.wait(held, [&] { return desk->closing || !desk->queue.empty(); });
        --desk->idle;
        if (desk->closing) break;
        const Key key = std::move(desk->queue.front());
        desk->queue.pop_front();
        const auto found = desk->calls.find(key);
        if (found == desk->calls.end()) continue;
        if (found->second.askers.empty()) { // every asker went without it
            desk->calls.erase(found);
            continue;
        }
        const auto started = Clock::now();
        found->second.started = started;
        const auto asker = found->second.askers.front(); // its system is never changed
        held.unlock();
        const CallResult result = key.empty() ? CallResult(sysinfo::listPartitions(asker->system))
                                            : CallResult(sysinfo::volumeUsage(asker->system, key));
        held.lock();
        auto call = desk->calls.extract(key);
        if (call.mapped().stuck) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            held.unlock();
            failure::log(failure::volumeRecovered, describe(key) + ": answered after " +
                                                       formatDuration(std::chrono::ceil<std::chrono::seconds>(took)));
            held.lock();
        } else {
            for (const auto& job : call.mapped().askers)
                answer(*desk, job, key, result);
        }
        // Calls the answers queued go to a waiting thread, if any, so one that hangs holds up no other.
        if (desk->idle > 0 && !desk->queue.empty()) desk->work.notify_one();
        // A thread started while this one was inside a slow call is waiting for work: one is enough.
        if (desk->idle > 0 && desk->queue.empty()) break;
    }
    --desk->threads;
}

// Starts a thread when there is none, or when every one is inside a call that takes long while
// calls wait in the queue.
void ensureThread(VolumeDesk& desk, const std::shared_ptr<VolumeDesk>& shared) {
    if (desk.closing) return;
    if (desk.threads > 0) {
        if (desk.idle > 0 || desk.queue.empty()) return;
        const auto now = Clock::now();
        const auto slow = std::ranges::count_if(desk.calls, [&](const auto& entry) {
            return entry.second.started && now - *entry.second.started >= slowCall;
        });
        if (slow < desk.threads) return;
    }
    try {
        std::thread([shared] { serve(shared); }).detach();
        ++desk.threads;
    } catch (const std::system_error&) {
        // No thread to be had: the calls wait in the queue, and the requests no longer than the bound.
    }
}

// At the request's deadline: a call under way has not answered within the bound, so its volume is
// not answering, for every request that waits for it; a call still queued is only gone without.
std::vector<std::string> expire(VolumeDesk& desk, const std::shared_ptr<VolumeJob>& job) {
    std::vector<Key> missing;
    if (!job->listing) missing.emplace_back();
    for (const auto& [path, usage] : job->usages) {
        if (!usage) missing.push_back(path);
    }
    std::vector<std::string> stuck;
    for (const auto& key : missing) {
        const auto found = desk.calls.find(key);
        if (found != desk.calls.end() && found->second.started && !found->second.stuck) {
            found->second.stuck = true;
            stuck.push_back(describe(key) + ": no answer within " + formatDuration(*desk.bound));
            for (const auto& asker : std::exchange(found->second.askers, {}))
                answer(desk, asker, key, notAnswering(desk, key));
        } else {
            if (found != desk.calls.end()) std::erase(found->second.askers, job);
            answer(desk, job, key, notAnswering(desk, key));
        }
    }
    return stuck;
}

VolumeReading readingFrom(VolumeJob& job) {
    VolumeReading reading;
    reading.listing = std::move(*job.listing);
    for (auto& [path, usage] : job.usages)
        reading.usages.emplace_back(std::move(path), std::move(*usage));
    return reading;
}

} // namespace

sysinfo::Result<sysinfo::VolumeUsage> VolumeReading::usageOf(const std::string& path) const {
    const auto found = std::ranges::find_if(usages, [&](const auto& slot) { return slot.first == path; });
    if (found == usages.end()) return std::unexpected(path + ": not asked");
    return found->second;
}

VolumeReading readVolumesHere(const sysinfo::System& system) {
    VolumeReading reading;
    reading.usages.emplace_back(sysinfo::systemDiskPath(), sysinfo::volumeUsage(system, sysinfo::systemDiskPath()));
    reading.listing = sysinfo::listPartitions(system);
    for (const auto& entry : reading.listing.entries) {
        if (entry.fstype.empty() ||
            std::ranges::any_of(reading.usages, [&](const auto& slot) { return slot.first == entry.mountpoint; }))
            continue;
        reading.usages.emplace_back(entry.mountpoint, sysinfo::volumeUsage(system, entry.mountpoint));
    }
    return reading;
}

VolumeQueries::VolumeQueries(std::optional<std::chrono::milliseconds> bound) : desk_(std::make_shared<VolumeDesk>()) {
    desk_->bound = bound;
}

VolumeQueries::~VolumeQueries() {
    const std::scoped_lock held(desk_->lock);
    desk_->closing = true;
    desk_->work.notify_all();
}

PendingVolumes VolumeQueries::ask(const sysinfo::System& system) {
    auto job = std::make_shared<VolumeJob>();
    job->system = system;
    job->deadline = desk_->bound ? Clock::now() + *desk_->bound : Clock::time_point::max();
    job->usages.emplace_back(sysinfo::systemDiskPath(), std::nullopt);
    job->unanswered = 2;
    {
        const std::scoped_lock held(desk_->lock);
        want(*desk_, job, Key());
        want(*desk_, job, sysinfo::systemDiskPath());
        ensureThread(*desk_, desk_);
    }
    // Woken outside the lock, the desk's thread finds it free instead of sleeping again on it.
    desk_->work.notify_one();
    return {desk_, std::move(job)};
}

boost::asio::awaitable<VolumeReading> readingOf(PendingVolumes pending) {
    VolumeDesk& desk = *pending.desk_;
    VolumeJob& job = *pending.job_;
    for (;;) {
        std::vector<std::string> stuck;
        bool answered = false;
        {
            const std::scoped_lock held(desk.lock);
            if (job.unanswered > 0 && Clock::now() >= job.deadline) stuck = expire(desk, pending.job_);
            answered = job.unanswered == 0;
            if (!answered) ensureThread(desk, pending.desk_);
        }
        for (const auto& line : stuck)
            failure::log(failure::volumeStuck, line);
        if (answered) break; // no desk thread touches a finished job
        // Woken by the last answer, or to look again whether the desk needs another thread.
        const auto until = std::min(job.deadline, Clock::now() + slowCall);
        co_await handoff::given(job.answered, until);
    }
    co_return readingFrom(job);
}

} // namespace snapshot
