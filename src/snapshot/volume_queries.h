#pragma once
// The volume queries of a request (the partition listing and the usage of each volume) run on
// threads of their own, and the request waits for them on a timer. A volume that never answers
// (a hard-mounted share whose server is gone) then holds one of those threads, never the pool that
// every request needs, and no request for longer than the OS's bound; after that it is skipped
// until its call returns.
#include "sysinfo/sysinfo.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snapshot {

// What one request's volume queries answered: the listing, and the usage of the system disk and of
// each listed volume.
struct VolumeReading {
    sysinfo::PartitionListing listing;
    std::vector<std::pair<std::string, sysinfo::Result<sysinfo::VolumeUsage>>> usages;

    // A path that was not asked, or did not answer in time, fails.
    sysinfo::Result<sysinfo::VolumeUsage> usageOf(const std::string& path) const;
};

// The same queries made here, one after the other, however long each takes.
VolumeReading readVolumesHere(const sysinfo::System& system);

struct VolumeDesk;
struct VolumeJob;

// A request's queries, under way.
class PendingVolumes {
public:
    PendingVolumes(std::shared_ptr<VolumeDesk> desk, std::shared_ptr<VolumeJob> job)
        : desk_(std::move(desk)), job_(std::move(job)) {}

private:
    friend boost::asio::awaitable<VolumeReading> readingOf(PendingVolumes pending);
    std::shared_ptr<VolumeDesk> desk_;
    std::shared_ptr<VolumeJob> job_;
};

// Where the queries of all requests meet: one call per volume at a time, whoever asks, and the
// set of volumes that are not answering. Made once and shared by the routes.
class VolumeQueries {
public:
    explicit VolumeQueries(std::optional<std::chrono::milliseconds> bound = sysinfo::volumeQueryBound());
    ~VolumeQueries();
    VolumeQueries(const VolumeQueries&) = delete;
    VolumeQueries& operator=(const VolumeQueries&) = delete;

    // Starts the queries at once; they run while the request does other things.
    PendingVolumes ask(const sysinfo::System& system);

private:
    std::shared_ptr<VolumeDesk> desk_; // shared with its threads, which may outlive this
};

// The answers, once every query has answered or the bound has passed; a query that has not
// answered by then fails, and the volume counts as not answering (logged once) until its call
// returns (logged once more). Waits on a timer of the caller's executor, holding no thread.
boost::asio::awaitable<VolumeReading> readingOf(PendingVolumes pending);

} // namespace snapshot
