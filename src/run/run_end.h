// How a step of the run ends: the run goes on (empty), or it ends with
// the status held.
#pragma once

#include <optional>

using RunEnd = std::optional<int>;
