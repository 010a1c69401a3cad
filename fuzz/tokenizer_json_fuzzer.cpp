// tokenizer.json loading from any bytes, parsed and built in memory. The outcome must be the one that the
// format's rules give for the JSON value that stream extraction reads: a
// parse failure as "JSON parse error: " and the parser's message, type error
// 302 for an id that is no number or a merge that is no string, the "vocab is
// empty" failure, or a tokenizer that encodes and decodes as the plain model
// built from model.vocab and model.merges.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bpe/bpe_tokenizer.h"
#include "bpe/formats/hf_json_loader.h"
#include "fuzz_support.h"
#include "model_checks.h"
#include "reference_model.h"

using namespace quillex_fuzz;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kModelBudget = 300'000;
constexpr std::size_t kIdsChecked = 256;

struct Outcome {
  enum Kind { kLoaded, kParseError, kTypeError, kEmpty } kind = kLoaded;
  std::string message;
  bool operator==(const Outcome& other) const { return kind == other.kind && message == other.message; }
};

// Integers keep their low 32 bits, booleans are 1 and 0, fractions truncate
// toward zero; a fraction outside 32 bits has no specified id, and the
// engine's choice, saturation, is taken here.
std::int32_t id_of(const Json& value) {
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (number >= 2147483647.0) return INT32_MAX;
    if (number <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_unsigned()) return static_cast<std::int32_t>(value.get<std::uint64_t>() & 0xFFFFFFFFu);
  if (value.is_number_integer()) return static_cast<std::int32_t>(value.get<std::int64_t>() & 0xFFFFFFFF);
  return value.get<std::int32_t>();  // booleans; anything else is type error 302
}

Outcome model_load(std::string_view content, ReferenceBpe& model) {
  Json root;
  try {
    std::istringstream stream{std::string(content)};
    stream >> root;
  } catch (const std::exception& error) {
    return {Outcome::kParseError, std::string("JSON parse error: ") + error.what()};
  }
  try {
    const bool has_model = root.is_object() && root.contains("model") && root["model"].is_object();
    if (has_model && root["model"].contains("vocab")) {
      for (const auto& item : root["model"]["vocab"].items()) model.add_token(item.key(), id_of(item.value()));
    }
    if (has_model && root["model"].contains("merges")) {
      std::int32_t position = 0;
      for (const Json& element : root["model"]["merges"]) {
        const std::string merge = element.get<std::string>();
        const std::size_t space = merge.find(' ');
        if (space != std::string::npos) model.merge_ranks[{merge.substr(0, space), merge.substr(space + 1)}] = position;
        ++position;
      }
    }
  } catch (const Json::type_error& error) {
    return {Outcome::kTypeError, error.what()};
  }
  if (model.token_to_id.empty()) return {Outcome::kEmpty, {}};
  return {};
}

void check_loaded(const quillex::BPETokenizer& tokenizer, const ReferenceBpe& model, std::string_view content) {
  FUZZ_CHECK(tokenizer.is_loaded());
  std::size_t checked = 0;
  std::string tokens;  // some tokens, space-separated, as a text to encode
  for (const auto& [id, token] : model.id_to_token) {
    if (++checked > kIdsChecked) break;
    FUZZ_CHECK(tokenizer.decode({id}) == token);
    tokens += token + " ";
  }
  check_decode_like_model(tokenizer, model, content);
  for (const std::string_view text : {std::string_view(tokens), content}) {
    check_encode_like_model(tokenizer, model, text, kModelBudget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = as_text(data, size);
  ReferenceBpe model;
  const Outcome expected = model_load(content, model);
  Outcome outcome;
  try {
    const quillex::BPETokenizer tokenizer(quillex::parse_hf_json(content));
    FUZZ_CHECK(expected.kind == Outcome::kLoaded);
    check_loaded(tokenizer, model, content);
  } catch (const Json::type_error& error) {
    outcome = {Outcome::kTypeError, error.what()};
  } catch (const std::runtime_error& error) {
    const std::string_view message = error.what();
    if (message == "tokenizer.json loaded but vocab is empty.") {
      outcome = {Outcome::kEmpty, {}};
    } else {
      FUZZ_CHECK(starts_with(message, "JSON parse error: "));
      outcome = {Outcome::kParseError, std::string(message)};
    }
  }
  if (!(outcome == expected)) {
    std::fprintf(stderr, "engine: %d %s\nmodel:  %d %s\n", outcome.kind, outcome.message.c_str(), expected.kind,
                 expected.message.c_str());
  }
  FUZZ_CHECK(outcome == expected);
  return 0;
}
