#pragma once
// A reading's figures written as a list, for readings made by hand.
#include "sysinfo/counters.h"

#include <initializer_list>
#include <utility>

namespace testing_support {

template <class Field>
sysinfo::Figures<Field> figures(std::initializer_list<std::pair<Field, double>> values) {
    sysinfo::Figures<Field> set;
    for (const auto& [field, value] : values) set.set(field, value);
    return set;
}

} // namespace testing_support
