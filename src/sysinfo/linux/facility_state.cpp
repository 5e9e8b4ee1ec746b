/*
 * Keeps one state per type for each system, made by the given factory on first request.
 */
#include "facility_state.h"

#include <map>
#include <mutex>

namespace sysinfo {

struct FacilityStates {
    std::mutex lock;
    std::map<std::type_index, std::shared_ptr<void>> byType;
};

std::shared_ptr<FacilityStates> newFacilityStates() { return std::make_shared<FacilityStates>(); }

std::shared_ptr<void> facilityStateFor(const System& system, std::type_index type, std::shared_ptr<void> (*make)()) {
    auto& states = *system.facilityStates;
    const std::scoped_lock held(states.lock);
    // operator[] inserts an empty pointer for a new type, which the next line then fills.
    auto& state = states.byType[type];
    if (!state) state = make();
    return state;
}

} // namespace sysinfo
