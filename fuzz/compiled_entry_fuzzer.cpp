// Compiled vocabularies (src/compiled) as hostile files: whatever an entry
// holds, reading it either refuses it with CompiledEntryError or gives
// tables that encode and decode any text without a crash, a read out of
// bounds or a hang.
//
// An entry is mostly large arrays that random bytes never get near, and a
// checksum that random changes never pass; so the input is a recipe applied
// to a real entry, built at start-up from one of three small vocabularies (a
// rank file, a tokenizer.json's vocabulary and merges, a vocab.txt):
//   byte 0:   bits 0-1 pick the entry; bit 2 takes the rest of the input as
//             the entry itself instead; bit 3 keeps the checksum as it is
//             (otherwise it is recomputed, so the changes reach the tables'
//             own checks); bit 4 cuts the entry at the first patch's offset
//   then:     patches of a section byte (modulo the sections, one more for
//             the header and section records), a 2-byte offset into it (modulo
//             its size), a length byte (1-8) and that many bytes written
//             there; the offset of the first patch is where bit 4 cuts
// An accepted entry then encodes fixed texts and the input's own bytes, and
// decodes ids around every id it gave.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/bpe_model.h"
#include "bpe/bpe_tokenizer.h"
#include "compiled/entry_checksum.h"
#include "compiled/entry_layout.h"
#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"
#include "fuzz_support.h"
#include "wordpiece/wordpiece_tokenizer.h"

using namespace quillex_fuzz;

namespace {

constexpr quillex::EntryKey kKey = {7, 1, 2, 3};

quillex::BpeVocabulary rank_file_vocabulary() {
  quillex::BpeVocabulary vocabulary;
  vocabulary.merges_follow_ids = true;
  for (int byte = 0; byte < 256; ++byte) vocabulary.tokens.push_back({std::string(1, static_cast<char>(byte)), byte});
  const char* const learnt[] = {
      "th",  "he",  "the",      " t",   " the",        "in",          "ing",          " a",       "an",
      " an", "er",  "ab",       "abab", "ababab",      "  ",          "    ",         "12",       "123",
      "..",  "...", "\xC3\xA9", "caf",  "caf\xC3\xA9", "interesting", " interesting", "________", "________________"};
  std::int32_t rank = 256;
  for (const char* token : learnt) vocabulary.tokens.push_back({token, rank++});
  return vocabulary;
}

// Without most single bytes, with a merge whose result is no token and one
// token that no merge makes.
quillex::BpeVocabulary tokenizer_json_vocabulary() {
  quillex::BpeVocabulary vocabulary;
  std::int32_t id = 0;
  for (char c = 'a'; c <= 'z'; ++c) vocabulary.tokens.push_back({std::string(1, c), id++});
  for (const char* token : {" ", "th", "the", "er", "an", "and", "ing", " the", "abcdefghijk", "zz"}) {
    vocabulary.tokens.push_back({token, id++});
  }
  const char* const merges[][2] = {{"t", "h"}, {"th", "e"}, {"e", "r"},   {"a", "n"}, {"an", "d"},
                                   {"i", "n"}, {"in", "g"}, {" ", "the"}, {"x", "y"}, {"xy", "z"}};
  std::int32_t rank = 0;
  for (const auto& merge : merges) vocabulary.merges.push_back({merge[0], merge[1], rank++});
  return vocabulary;
}

quillex::WordPieceVocabulary vocab_txt_vocabulary() {
  quillex::WordPieceVocabulary vocabulary;
  const char* const lines[] = {"[PAD]", "",   "un",          "##aff", "##able",      "the", "a",  "##s",
                               "##ing", "##", "interesting", "##ly",  "caf\xC3\xA9", "x",   "##x"};
  for (const char* line : lines) {
    if (*line != '\0') vocabulary.tokens.emplace_back(line, static_cast<quillex::TokenId>(vocabulary.line_count));
    ++vocabulary.line_count;
  }
  return vocabulary;
}

struct BaseEntry {
  quillex::EntryKind kind;
  std::string bytes;
  std::vector<quillex::SectionRecord> regions;  // the sections, then the header and records
};

std::vector<quillex::SectionRecord> regions_of(const std::string& entry) {
  quillex::EntryHeader header;
  std::memcpy(&header, entry.data(), sizeof header);
  std::vector<quillex::SectionRecord> regions(header.section_count);
  std::memcpy(regions.data(), entry.data() + sizeof header, regions.size() * sizeof(quillex::SectionRecord));
  regions.push_back({0, regions.front().offset, 1, 0});
  return regions;
}

template <class Tables>
std::string entry_bytes(const Tables& tables, quillex::EntryKind kind) {
  quillex::EntryWriter writer;
  tables.save(writer);
  return writer.bytes(kind, kKey);
}

const std::vector<BaseEntry>& base_entries() {
  static const std::vector<BaseEntry> entries = [] {
    std::vector<BaseEntry> built;
    built.push_back({quillex::EntryKind::kRankFile,
                     entry_bytes(quillex::BpeModel(rank_file_vocabulary()), quillex::EntryKind::kRankFile),
                     {}});
    built.push_back({quillex::EntryKind::kHfJson,
                     entry_bytes(quillex::BpeModel(tokenizer_json_vocabulary()), quillex::EntryKind::kHfJson),
                     {}});
    built.push_back({quillex::EntryKind::kVocabTxt,
                     entry_bytes(quillex::WordPieceTokenizer(vocab_txt_vocabulary()), quillex::EntryKind::kVocabTxt),
                     {}});
    for (BaseEntry& entry : built) entry.regions = regions_of(entry.bytes);
    return built;
  }();
  return entries;
}

// Reads `entry` as `kind`, then uses what it gives; false when refused.
bool read_and_use(const std::string& entry, quillex::EntryKind kind, std::string_view extra);

// The entry in memory aligned as a mapped file is.
struct AlignedEntry {
  explicit AlignedEntry(const std::string& bytes)
      : memory(static_cast<char*>(::operator new (bytes.size() + 1, std::align_val_t{quillex::kSectionAlignment}))),
        size(bytes.size()) {
    std::memcpy(memory.get(), bytes.data(), bytes.size());
  }
  struct Free {
    void operator()(char* pointer) const { ::operator delete (pointer, std::align_val_t{quillex::kSectionAlignment}); }
  };
  std::unique_ptr<char, Free> memory;
  std::size_t size;
};

void write_checksum(std::string& entry) {
  if (entry.size() < quillex::kSectionAlignment || entry.size() % quillex::kSectionAlignment != 0) return;
  std::memset(entry.data() + quillex::kChecksumOffset, 0, 8);
  quillex::EntryChecksum checksum;
  checksum.add(entry.data(), entry.size());
  const std::uint64_t value = checksum.value();
  std::memcpy(entry.data() + quillex::kChecksumOffset, &value, 8);
}

const std::string_view kTexts[] = {
    "the interesting cafe\xCC\x81 and the caf\xC3\xA9, abababababab... 123123 ________ un##affable",
    "thethethethethethethethethethethethethethethethethethethethethethethethethethethethethethethe",
    "unaffable uninteresting xx x ## #",
    "\xFF\xFE\x80 \x00\x01 zzz abcdefghijklmnop",
};

void use_bpe(const quillex::BpeModel& model, std::string_view extra) {
  const quillex::BPETokenizer tokenizer(model);
  std::vector<std::string_view> texts(std::begin(kTexts), std::end(kTexts));
  texts.push_back(extra);
  for (const std::string_view text : texts) {
    const quillex::IdSequence ids = tokenizer.encode(text);
    FUZZ_CHECK(tokenizer.count(text) == ids.size());
    tokenizer.decode(ids);
    // The whole text as one piece: the merge paths on a long part.
    quillex::IdSequence whole;
    quillex::MergeScratch scratch;
    auto sink = model.id_sink(whole);
    if (!text.empty()) model.encode_piece_or_token(text, text.size(), sink, scratch);
    quillex::IdSequence around;
    for (const quillex::TokenId id : ids) {
      around.push_back(id - 1);
      around.push_back(id + 1);
    }
    for (quillex::TokenId id = -3; id < 400; ++id) around.push_back(id);
    tokenizer.decode(around);
    std::string_view bytes;
    for (const quillex::TokenId id : around) model.token_bytes(id, bytes);
  }
}

void use_wordpiece(const quillex::WordPieceTokenizer& tokenizer, std::string_view extra) {
  std::vector<std::string_view> texts(std::begin(kTexts), std::end(kTexts));
  texts.push_back(extra);
  for (const std::string_view text : texts) {
    const quillex::IdSequence ids = tokenizer.encode(text);
    FUZZ_CHECK(tokenizer.count(text) == ids.size());
    quillex::IdSequence around(ids);
    for (quillex::TokenId id = -3; id < 40; ++id) around.push_back(id);
    tokenizer.decode(around);
  }
}

bool read_and_use(const std::string& entry, quillex::EntryKind kind, std::string_view extra) {
  const AlignedEntry aligned(entry);
  try {
    quillex::EntryReader reader(aligned.memory.get(), aligned.size, kind, kKey);
    if (kind == quillex::EntryKind::kVocabTxt) {
      use_wordpiece(quillex::WordPieceTokenizer::load(reader, nullptr), extra);
    } else {
      use_bpe(quillex::BpeModel::load(reader, nullptr), extra);
    }
    return true;
  } catch (const quillex::CompiledEntryError&) {
    return false;  // refused: the caller builds the tables again
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The entries as written are read back whole.
  for (const BaseEntry& base : base_entries()) FUZZ_CHECK(read_and_use(base.bytes, base.kind, ""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const BaseEntry& base = base_entries()[(mode & 3) % 3];
  std::string entry;
  std::string_view extra;
  if (mode & 4) {
    entry.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    entry = base.bytes;
    std::size_t at = 1;
    bool first = true;
    while (at + 4 <= size) {
      const quillex::SectionRecord& region = base.regions[data[at] % base.regions.size()];
      const std::size_t offset =
          region.size == 0 ? 0 : region.offset + (data[at + 1] | data[at + 2] << 8) % region.size;
      const std::size_t length = data[at + 3] % 8 + 1;
      at += 4;
      if ((mode & 16) && first) {
        entry.resize(offset);
        first = false;
        continue;
      }
      first = false;
      for (std::size_t i = 0; i < length && at < size; ++i, ++at) {
        if (offset + i < entry.size()) entry[offset + i] = static_cast<char>(data[at]);
      }
    }
    extra = as_text(data + at, size - at);
  }
  if (!(mode & 8)) write_checksum(entry);
  read_and_use(entry, base.kind, extra);
  return 0;
}
