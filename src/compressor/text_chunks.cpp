#include "compressor/text_chunks.h"

#include <array>

#include "compressor/phrase_table.h"

namespace quillex {
namespace {

constexpr std::array<bool, 256> make_cut_bytes() {
  std::array<bool, 256> cut{};
  for (bool& byte : cut) byte = true;
  for (const PhrasePair& pair : kPhraseTable) {
    for (const char c : pair.long_form) cut[static_cast<unsigned char>(c)] = false;
    for (const char c : pair.short_form) cut[static_cast<unsigned char>(c)] = false;
  }
  return cut;
}

// Bytes that occur in no long or short form.
constexpr std::array<bool, 256> kCutBytes = make_cut_bytes();
static_assert(kCutBytes['\n'] && kCutBytes['.'] && !kCutBytes[' ']);

bool is_cut_byte(char c) { return kCutBytes[static_cast<unsigned char>(c)]; }

}  // namespace

std::size_t chunk_end(std::string_view text, std::size_t begin) {
  const std::size_t target = begin + kChunkBytes;
  if (text.size() <= target) return text.size();
  // Prose has a cut byte every sentence, so the last one before the target
  // is near. Without one, the chunk runs on to the next cut byte: longer
  // than planned, never wrong, and each byte is still scanned a bounded
  // number of times.
  for (std::size_t end = target; end > begin; --end) {
    if (is_cut_byte(text[end - 1])) return end;
  }
  for (std::size_t end = target; end < text.size(); ++end) {
    if (is_cut_byte(text[end])) return end + 1;
  }
  return text.size();
}

}  // namespace quillex
