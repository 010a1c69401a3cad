// Value types shared by every part of the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace quillex {

// Token ids are signed: vocabulary files may use zero, negative or sparse ids.
using TokenId = std::int32_t;
using IdSequence = std::vector<TokenId>;
using Count = std::uint64_t;

}  // namespace quillex
