// A tokenizer.json pipeline built from any description and vocabulary, then
// run: the description JSON, the vocabulary and the merges come from the
// input as quillex.hf_pipeline would hand them over, hostile or not.
// Building must either succeed or throw std::invalid_argument with a
// message; a pipeline that builds must encode any UTF-8 text (or give up
// with std::runtime_error, as a regex past PCRE2's limits does) into ids
// that it can decode again, and count as many as it encodes.
//
// Input: four parts separated by 0x1E bytes:
//   description JSON \x1E tokens \x1E merges \x1E text
// tokens: spellings separated by 0x1F, their ids counting from 0;
// merges: "left right" pairs separated by 0x1F.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "pipeline/pipeline.h"
#include "pipeline/unicode/utf8.h"

using namespace quillex_fuzz;

namespace {

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

struct Ids {
  quillex::IdSequence& ids;
  void push(quillex::TokenId id) { ids.push_back(id); }
};
struct Counter {
  std::size_t total = 0;
  void push(quillex::TokenId) { ++total; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = split(as_text(data, size), '\x1e', 4);
  if (parts.size() < 4) return 0;
  std::vector<std::pair<std::string, quillex::TokenId>> vocab;
  if (!parts[1].empty()) {
    for (const std::string_view token : split(parts[1], '\x1f', 5000)) {
      vocab.emplace_back(std::string(token), static_cast<quillex::TokenId>(vocab.size()));
    }
  }
  std::vector<std::pair<std::string, std::string>> merges;
  if (!parts[2].empty()) {
    for (const std::string_view merge : split(parts[2], '\x1f', 5000)) {
      const std::size_t space = merge.find(' ');
      if (space == std::string_view::npos) continue;
      merges.emplace_back(std::string(merge.substr(0, space)), std::string(merge.substr(space + 1)));
    }
  }
  std::unique_ptr<quillex::Pipeline> pipeline;
  try {
    pipeline = std::make_unique<quillex::Pipeline>(parts[0], std::move(vocab), std::move(merges));
  } catch (const std::invalid_argument& refused) {
    FUZZ_CHECK(refused.what()[0] != '\0');
    return 0;
  }
  const std::string_view text = parts[3];
  if (!quillex::pipeline_unicode::is_valid_utf8(text)) return 0;
  const std::size_t specials = pipeline->special_tokens().size();
  for (const quillex::TokenSet& allowed : {quillex::TokenSet::all(specials), quillex::TokenSet::none(specials)}) {
    quillex::IdSequence ids;
    Ids out{ids};
    Counter counter;
    try {
      pipeline->encode(text, allowed, out);
      pipeline->encode(text, allowed, counter);
    } catch (const std::runtime_error&) {
      return 0;
    }
    FUZZ_CHECK(counter.total == ids.size());
    std::string decoded;
    quillex::TokenId unknown;
    FUZZ_CHECK(pipeline->decode(ids, decoded, unknown));
  }
  return 0;
}
