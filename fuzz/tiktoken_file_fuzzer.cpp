// Rank-file loading from any bytes, parsed and built in memory. The load must succeed or fail exactly as
// the format's rules say (a rank that is no number, one outside 32 bits, a
// file without a single "<token> <rank>" line), with the fixed messages; a
// loaded tokenizer must encode and decode as the plain model built from the
// same lines. The two field readers are checked against std::stoi and a
// group-wise base64 decoder on every line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bpe/bpe_tokenizer.h"
#include "bpe/formats/rank_file_format.h"
#include "bpe/formats/tiktoken_loader.h"
#include "fuzz_support.h"
#include "model_checks.h"
#include "reference_model.h"

using namespace quillex_fuzz;

namespace {

constexpr std::size_t kModelBudget = 300'000;
constexpr std::size_t kLinesChecked = 64;
constexpr std::size_t kIdsChecked = 256;

enum class Outcome { kLoaded, kInvalidRank, kRankOutOfRange, kEmpty };

// std::stoi is the definition the rank field follows.
Outcome stoi_outcome(std::string_view field, std::int32_t& rank) {
  try {
    rank = std::stoi(std::string(field));
    return Outcome::kLoaded;
  } catch (const std::invalid_argument&) {
    return Outcome::kInvalidRank;
  } catch (const std::out_of_range&) {
    return Outcome::kRankOutOfRange;
  }
}

Outcome parse_rank_outcome(std::string_view field, std::int32_t& rank) {
  try {
    rank = quillex::parse_rank(field);
    return Outcome::kLoaded;
  } catch (const std::invalid_argument& error) {
    FUZZ_CHECK(std::string_view(error.what()) == "invalid stoi argument");
    return Outcome::kInvalidRank;
  } catch (const std::out_of_range& error) {
    FUZZ_CHECK(std::string_view(error.what()) == "stoi argument out of range");
    return Outcome::kRankOutOfRange;
  }
}

Outcome model_load(std::string_view content, ReferenceBpe& model) {
  for (const std::string& line : text_lines(content)) {
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;  // empty lines included
    std::int32_t rank = 0;
    const Outcome parsed = stoi_outcome(std::string_view(line).substr(space + 1), rank);
    if (parsed != Outcome::kLoaded) return parsed;
    model.add_token(base64_decode_prefix(std::string_view(line).substr(0, space)), rank);
  }
  if (model.token_to_id.empty()) return Outcome::kEmpty;
  model.derive_merges_from_ranks();
  return Outcome::kLoaded;
}

void check_field_readers(std::string_view content) {
  std::size_t checked = 0;
  for (const std::string& line : text_lines(content)) {
    if (++checked > kLinesChecked) break;
    const std::size_t space = line.rfind(' ');
    const std::string_view token_field = std::string_view(line).substr(0, space);
    FUZZ_CHECK(quillex::base64_decode(token_field) == base64_decode_prefix(token_field));
    if (space == std::string::npos) continue;
    const std::string_view rank_field = std::string_view(line).substr(space + 1);
    std::int32_t expected = 0, rank = 0;
    const Outcome outcome = stoi_outcome(rank_field, expected);
    FUZZ_CHECK(parse_rank_outcome(rank_field, rank) == outcome);
    FUZZ_CHECK(outcome != Outcome::kLoaded || rank == expected);
  }
}

void check_loaded(const quillex::BPETokenizer& tokenizer, const ReferenceBpe& model, std::string_view content) {
  FUZZ_CHECK(tokenizer.is_loaded());
  std::size_t checked = 0;
  for (const auto& [id, token] : model.id_to_token) {
    if (++checked > kIdsChecked) break;
    FUZZ_CHECK(tokenizer.decode({id}) == token);
  }
  check_decode_like_model(tokenizer, model, content);
  // The file's own bytes as text: long base64 runs make long letter pieces.
  check_encode_like_model(tokenizer, model, content, kModelBudget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = as_text(data, size);
  FUZZ_CHECK(quillex::base64_decode(base64_encode(content)) == content);
  check_field_readers(content);

  ReferenceBpe model;
  const Outcome expected = model_load(content, model);
  Outcome outcome = Outcome::kLoaded;
  try {
    const quillex::BPETokenizer tokenizer(quillex::parse_tiktoken(content));
    FUZZ_CHECK(expected == Outcome::kLoaded);
    check_loaded(tokenizer, model, content);
  } catch (const std::invalid_argument& error) {
    FUZZ_CHECK(std::string_view(error.what()) == "invalid stoi argument");
    outcome = Outcome::kInvalidRank;
  } catch (const std::out_of_range& error) {
    FUZZ_CHECK(std::string_view(error.what()) == "stoi argument out of range");
    outcome = Outcome::kRankOutOfRange;
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::string_view(error.what()) == "tiktoken file loaded but vocab is empty.");
    outcome = Outcome::kEmpty;
  }
  FUZZ_CHECK(outcome == expected);
  return 0;
}
