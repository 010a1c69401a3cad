#include "bpe/formats/hf_json_loader.h"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/file_bytes.h"

namespace quillex {
namespace {

using Json = nlohmann::json;

// Reads the first JSON value of the content and ignores whatever follows it,
// as stream extraction does. Every failure while reading or parsing becomes
// one runtime_error, whatever the parser threw.
Json parse_first_value(std::string_view content) {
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

BpeVocabulary parse_hf_json(std::string_view content) {
  const Json root = parse_first_value(content);
  BpeVocabulary vocabulary;
  const bool has_model = root.contains("model") && root.at("model").is_object();
  const Json* model = has_model ? &root.at("model") : nullptr;

  if (model != nullptr && model->contains("vocab")) {
    const Json& vocab = model->at("vocab");
    vocabulary.tokens.reserve(vocab.size());
    // items() gives member names for an object, "0", "1", ... for an array,
    // and one entry named "" for a scalar.
    for (const auto& item : vocab.items()) vocabulary.tokens.push_back({item.key(), to_token_id(item.value())});
  }
  if (model != nullptr && model->contains("merges")) {
    const Json& merges = model->at("merges");
    vocabulary.merges.reserve(merges.size());
    // A merge's rank is its position in the list, whether or not it names
    // a pair: strings without a space use up a rank too.
    std::int32_t position = 0;
    for (const Json& element : merges) {
      const std::string merge = element.get<std::string>();  // anything else is type error 302
      const std::size_t space = merge.find(' ');
      if (space != std::string::npos)
        vocabulary.merges.push_back({merge.substr(0, space), merge.substr(space + 1), position});
      ++position;
    }
  }
  if (vocabulary.tokens.empty()) throw std::runtime_error("tokenizer.json loaded but vocab is empty.");
  return vocabulary;
}

BpeVocabulary read_hf_json_file(const std::string& path) {
  const auto content = read_file_bytes(path);
  if (!content) throw std::runtime_error("Cannot open tokenizer.json: " + path);
  return parse_hf_json(*content);
}

}  // namespace quillex
