#pragma once

// Each test process moves into a network namespace of its own with one veth interface,
// address 10.99.0.1/24, so that the circle's ports and broadcasts stay inside it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorva::netunit {

inline constexpr const char* kOwnAddress = "10.99.0.1";
inline constexpr const char* kAbsentAddress = "10.99.0.77";  // nobody answers there

// Why the namespace could not be made, or nothing when the process runs inside it.
const std::optional<std::string>& NamespaceUnavailable();

#define ZORVA_NEED_OWN_NAMESPACE()                                            \
    do {                                                                      \
        if (const auto& whyNot_ = ::zorva::netunit::NamespaceUnavailable()) { \
            GTEST_SKIP() << "network namespace tests skipped: " << *whyNot_;  \
        }                                                                     \
    } while (0)

}  // namespace zorva::netunit
