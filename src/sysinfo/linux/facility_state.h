#pragma once
// What a facility keeps between readings of one system (what each disk is, the netlink socket),
// each under its own type, which the facility defines where it uses it: the file reader knows
// nothing of it. One per type and system, made on first use, shared by copies of the system.
#include "sysinfo/sysinfo.h"

#include <memory>
#include <typeindex>

namespace sysinfo {

std::shared_ptr<void> facilityStateFor(const System& system, std::type_index type, std::shared_ptr<void> (*make)());

// The state must be safe to use from any thread (a mutex of its own).
template <class State>
State& facilityState(const System& system) {
    const auto make = []() -> std::shared_ptr<void> { return std::make_shared<State>(); };
    return *static_cast<State*>(facilityStateFor(system, typeid(State), make).get());
}

} // namespace sysinfo
