#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bpe/bpe_tokenizer.h"
#include "common/file_bytes.h"

namespace quillex {
namespace {

using Json = nlohmann::json;

// Reads the first JSON value of the file and ignores whatever follows it, as
// stream extraction does. Every failure while reading or parsing becomes one
// runtime_error, whatever the parser threw.
Json parse_first_value(const std::string& content) {
  Json root;
  try {
    nlohmann::detail::json_sax_dom_parser<Json> builder(root, /*allow_exceptions=*/true);
    Json::sax_parse(content.begin(), content.end(), &builder, nlohmann::json::input_format_t::json,
                    /*strict=*/false);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("JSON parse error: ") + error.what());
  }
  return root;
}

// Integers keep their low 32 bits (4294967295 => -1), booleans give 1 and 0,
// fractions truncate toward zero. A fraction outside the 32-bit range has no
// meaningful id; it saturates rather than invoking an undefined conversion.
TokenId to_token_id(const Json& value) {
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (number >= 2147483647.0) return INT32_MAX;
    if (number <= -2147483648.0) return INT32_MIN;
    return static_cast<TokenId>(number);
  }
  if (value.is_number_unsigned()) return static_cast<TokenId>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<TokenId>(value.get<std::int64_t>());
  return value.get<TokenId>();  // booleans convert; anything else is type error 302
}

}  // namespace

void BPETokenizer::load_hf_json(const std::string& path) {
  const auto content = read_file_bytes(path);
  if (!content) throw std::runtime_error("Cannot open tokenizer.json: " + path);
  const Json root = parse_first_value(*content);

  const bool has_model = root.contains("model") && root.at("model").is_object();
  const Json* model = has_model ? &root.at("model") : nullptr;
  if (model != nullptr) {
    const std::size_t vocab_size = model->contains("vocab") ? model->at("vocab").size() : 0;
    const std::size_t merge_count = model->contains("merges") ? model->at("merges").size() : 0;
    // Each merge usually adds one new symbol: its result, when not a token.
    symbols.reserve(vocab_size + merge_count);
    merge_ranks.reserve(merge_count);
  }

  if (model != nullptr && model->contains("vocab")) {
    // items() gives member names for an object, "0", "1", ... for an array,
    // and one entry named "" for a scalar.
    for (const auto& item : model->at("vocab").items()) add_token(item.key(), to_token_id(item.value()));
  }
  if (model != nullptr && model->contains("merges")) {
    Rank position = 0;
    for (const Json& element : model->at("merges")) {
      const std::string merge = element.get<std::string>();
      const std::size_t space = merge.find(' ');
      if (space != std::string::npos) {
        const SymbolId left = symbols.intern(std::string_view(merge).substr(0, space));
        const SymbolId right = symbols.intern(std::string_view(merge).substr(space + 1));
        merge_ranks.set(left, right, MergeRule{position, symbols.intern(merge.substr(0, space) + merge.substr(space + 1))});
      }
      ++position;
    }
  }
  if (token_to_id.empty()) throw std::runtime_error("tokenizer.json loaded but vocab is empty.");
  finish_loading();
}

}  // namespace quillex
