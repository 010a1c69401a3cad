// Which two bytes a merge can ever join. Every merge makes the symbol of its
// rule, so if no rule's result holds the bytes a, b next to each other, no
// merge ever joins across a place where a is followed by b. A piece can then
// be cut there and its parts merged on their own with exactly the same
// result: merges on either side never meet, and each side still sees its own
// candidates in (rank, position) order. Long runs of punctuation or of mixed
// scripts fall apart into short parts, and a space that no rule joins to a
// word leaves the word to be found whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/table_array.h"

namespace quillex {

class EntryReader;
class EntryWriter;

class ByteJunctions {
 public:
  // An empty table, under which no two bytes can join.
  ByteJunctions() : joinable_(kWords, 0) {}

  // Records the junctions inside the result of a merge rule.
  void add_merge_result(std::string_view bytes) {
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      const std::size_t at = index(bytes[i - 1], bytes[i]);
      joinable_[at >> 6] |= std::uint64_t{1} << (at & 63);
    }
  }

  bool can_join(char left, char right) const {
    const std::size_t at = index(left, right);
    return (joinable_[at >> 6] >> (at & 63)) & 1;
  }

  // The compiled form (src/compiled).
  void save(EntryWriter& out) const;
  static ByteJunctions load(EntryReader& in);

 private:
  static constexpr std::size_t kWords = 256 * 256 / 64;  // 8 KiB, kept off the object itself

  static std::size_t index(char left, char right) {
    return static_cast<std::size_t>(static_cast<unsigned char>(left)) << 8 | static_cast<unsigned char>(right);
  }

  TableArray<std::uint64_t> joinable_;  // a bit for each pair of bytes
};

}  // namespace quillex
