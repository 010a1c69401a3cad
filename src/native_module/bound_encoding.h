// An Encoding as Python holds it: the engine's, and the int objects of its
// ids for the lists it returns (id_objects.h). CoreEncoding binds it.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "encoding/encoding.h"
#include "encoding/special_token_policy.h"
#include "native_module/id_objects.h"

namespace quillex::native_bindings {

struct BoundEncoding : Encoding {
  BoundEncoding(const BpeVocabulary& ranks, std::string_view pattern, SpecialTokens specials)
      : Encoding(ranks, pattern, std::move(specials)),
        ints(max_token_value()),
        default_policy{TokenSet::none(special_tokens().size()), TokenSet::all(special_tokens().size()), {}, false} {}
  BoundEncoding(BpeModel tables, std::string_view pattern, SpecialTokens specials)
      : Encoding(std::move(tables), pattern, std::move(specials)),
        ints(max_token_value()),
        default_policy{TokenSet::none(special_tokens().size()), TokenSet::all(special_tokens().size()), {}, false} {}
  explicit BoundEncoding(std::shared_ptr<const Pipeline> pipeline)
      : Encoding(std::move(pipeline)),
        ints(max_token_value()),
        default_policy{TokenSet::none(special_tokens().size()), TokenSet::all(special_tokens().size()), {}, false} {}
  mutable IdObjects ints;
  // encode's defaults (no special token allowed, every one refused), made
  // once: most calls use them.
  const SpecialTokenPolicy default_policy;
};

}  // namespace quillex::native_bindings
