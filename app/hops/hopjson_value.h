// SPDX-License-Identifier: MIT
// The JSON document of a chain as a value, for a writer that adds fields of its own.
#pragma once

#include <nlohmann/json.hpp>

#include "app/hops/hoprecord.h"

namespace hopcheck {

// The document HopReportJson writes, before it is written; fields added to it come after
// its own.
nlohmann::ordered_json HopReportJsonValue(const THopReport& Report);

}  // namespace hopcheck
