// os-release(5), /etc/os-release else /usr/lib/os-release: every key the exporter labels; and
// uname(2) (kernel/sys.c) for the kernel's identity. Stands in for the registry's version keys.
#include "counter_parsers.h"
#include "facility_state.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace sysinfo {
namespace {

// The os-release keys that are kept, each with its label; parseOsRelease keeps one entry per key
// in this order, so an entry's index here is its index in release.keys.
constexpr std::pair<std::string_view, std::string_view> labelledKeys[] = {{"BUILD_ID", "build_id"},
                                                                          {"ID", "id"},
                                                                          {"ID_LIKE", "id_like"},
                                                                          {"IMAGE_ID", "image_id"},
                                                                          {"IMAGE_VERSION", "image_version"},
                                                                          {"NAME", "name"},
                                                                          {"PRETTY_NAME", "pretty_name"},
                                                                          {"VARIANT", "variant"},
                                                                          {"VARIANT_ID", "variant_id"},
                                                                          {"VERSION", "version"},
                                                                          {"VERSION_CODENAME", "version_codename"},
                                                                          {"VERSION_ID", "version_id"}};

// Trailing blanks and carriage returns are cut, one matching pair of single or double quotes is
// removed, and a backslash makes the next character plain: a quoted Ubuntu 22.04 LTS gives Ubuntu
// 22.04 LTS, and a\$b gives a$b. A backslash at the very end is kept.
std::string unquote(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
        value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text += value[i];
    }
    return text;
}

// "12" and "22.04" read as numbers, "rolling" and "12.3.1" do not (the exporter keeps major.minor).
std::optional<double> versionNumber(std::string_view version) {
    // Cuts at the second dot, if any: "12.3.1" reads as 12.3 and "22.04" whole; with no dot the
    // first find gives npos, npos + 1 wraps to 0, and the whole text is read.
    const auto second = version.find('.', version.find('.') + 1);
    return parseNumber(version.substr(0, std::min(second, version.size())));
}

} // namespace

// Every label starts empty, so all twelve appear even when the file names none; a key given twice
// keeps its last value, and comment lines, lines without '=' and unknown keys are skipped.
OsRelease parseOsRelease(std::string_view osRelease) {
    OsRelease release;
    for (const auto& [key, label] : labelledKeys)
        release.keys.emplace_back(label, "");
    forEachLine(osRelease, [&](std::string_view line) {
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || line.starts_with("#")) return;
        const auto key = line.substr(0, equals);
        for (std::size_t i = 0; i < std::size(labelledKeys); ++i) {
            if (labelledKeys[i].first == key) release.keys[i].second = unquote(line.substr(equals + 1));
        }
    });
    // versionNumber stays empty when VERSION_ID is absent or not a number.
    for (const auto& [label, value] : release.keys) {
        if (label == "version_id") release.versionNumber = versionNumber(value);
    }
    return release;
}

namespace {

// os-release changes only by being replaced or rewritten, which shows in its status: the keys
// stand while the status stays the same, one call instead of four.
struct KeptOsRelease {
    std::mutex lock;
    // Which of the two paths was read, its status then, and what it gave; all three are read and
    // written only under lock.
    std::string_view path;
    std::optional<struct stat> seen;
    OsRelease release;
};

// Device and inode catch a file replaced by another; size and modification time to the nanosecond
// catch one rewritten in place.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

Result<OsRelease> readOsRelease(const System& system) {
    auto& kept = facilityState<KeptOsRelease>(system);
    std::string failure;
    // /etc/os-release comes first; a path that cannot be stat'ed records its error and the next is
    // tried.
    for (const std::string_view path : {"/etc/os-release", "/usr/lib/os-release"}) {
        struct stat now {};
        if (::stat(underRoot(system, path).c_str(), &now) != 0) {
            failure = "open " + std::string(path) + ": " + errorText(errno);
            continue;
        }
        // The lock is taken after stat and held through the read and parse, so concurrent readers
        // never see path, status and keys from different readings.
        const std::scoped_lock reading(kept.lock);
        // The kept keys serve only the same path: if /etc/os-release appears after
        // /usr/lib/os-release was kept, the path differs and the file is read.
        if (kept.seen && kept.path == path && sameFile(*kept.seen, now)) return kept.release;
        const auto text = readSystemFile(system, path);
        if (!text) {
            failure = text.error();
            continue;
        }
        // A file replaced after its status was taken is read again next time.
        kept.path = path;
        kept.seen = now;
        kept.release = parseOsRelease(*text);
        return kept.release;
    }
    // Reached only when both paths failed; the error is the one for /usr/lib/os-release.
    return std::unexpected(std::move(failure));
}

Result<KernelIdentity> kernelIdentity() {
    struct utsname names {};
    if (::uname(&names) != 0) return std::unexpected("uname: " + errorText(errno));
    return KernelIdentity{names.sysname, names.nodename, names.release, names.version, names.machine, names.domainname};
}

} // namespace sysinfo
