#pragma once
// One canonical JSON text per registered record: every member present where the record has
// one to show, in declaration order, as the encoder writes it.

#include <array>
#include <string_view>

namespace samples {

struct RecordSample {
    std::string_view className;
    std::string_view json;
};

/// One sample per registered record, in registry order.
extern const std::array<RecordSample, 24> kRecords;

} // namespace samples
