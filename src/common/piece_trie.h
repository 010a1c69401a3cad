// PieceTrie: a byte trie from tokens to ids that answers one question: what
// is the longest token that the rest of a text begins with? It is
// `token_to_id` of the WordPiece tokenizer, whose greedy split asks nothing
// else; the backtracking merge's index of candidate tokens, which it asks at
// every position of a part it spells; and the index of special tokens.
//
// A walk from a position visits each byte of the rest once and stops at the
// first byte that no token continues with; the deepest token passed on the
// way is the longest match. So one position costs at most L steps (L the
// longest token) with no hashing, no byte compare and no key built per
// candidate length. Continuation pieces need no "##" + piece key either: their
// walk starts at the node of the prefix instead of the root.
//   tokens {un, ##aff, ##able}: longest_word_start("unaffable") => {2, id(un)},
//   longest_continuation("affable") => {3, id(##aff)}
//
// Rejected: a hash map of byte views probed from the longest candidate length
// down. It is as fast on ordinary words, but a long word cut into one-byte
// pieces pays up to L probes, each hashing up to L bytes, at every byte.
//
// Layout, a double-array trie: the child of slot s on byte c is the slot
// units_[s].base ^ c if that slot's parent is s. The array length is a
// multiple of 256, so base ^ c never leaves it. A unit is 8 bytes and the
// shallow, busy nodes are placed first, so the nodes ordinary text visits
// stay in cache; ids are kept apart and read once per piece. A node whose
// subtree holds only one token keeps the rest of that token as a tail instead
// of a chain of one-child nodes, so a very long line costs its bytes, not a
// unit per byte.
//
// Invariants: built once, read-only afterwards; ids are those given to the
// constructor, the last one winning for equal keys; the root ends no token.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/table_array.h"
#include "common/types.h"

namespace quillex {

class EntryReader;
class EntryWriter;

struct PieceMatch {
  std::size_t length = 0;  // bytes matched; 0 when no token matches
  TokenId id = -1;
};

class PieceTrie {
 public:
  // `tokens` are non-empty keys in file order; a later equal key replaces the
  // id of an earlier one. `continuation_prefix` names the node from which
  // continuation walks start.
  PieceTrie(const std::vector<std::pair<std::string_view, TokenId>>& tokens, std::string_view continuation_prefix);
  // No token at all: every walk matches nothing.
  PieceTrie() : PieceTrie({}, {}) {}

  // The longest token that `rest` begins with.
  PieceMatch longest_word_start(std::string_view rest) const { return longest_from(kRoot, rest); }
  // The longest token continuation_prefix + p such that `rest` begins with p.
  PieceMatch longest_continuation(std::string_view rest) const {
    return continuation_root_ == kNoNode ? PieceMatch{} : longest_from(continuation_root_, rest);
  }

  // Calls on_token(std::size_t length, TokenId id) for every token that
  // longest_word_start() can match, with the length it matches (or a length
  // of kDeep or more for tokens that deep); for checks of a loaded trie
  // against the tables it indexes.
  template <class OnToken>
  void for_each_word_start(OnToken&& on_token) const;

  // The compiled form (src/compiled); load() checks that every walk stays
  // inside the units, the tails and their bytes.
  void save(EntryWriter& out) const;
  static PieceTrie load(EntryReader& in);

 private:
  friend class PieceTrieBuilder;

  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint32_t kNoNode = 0x7fffffff;     // slots stay below it
  static constexpr std::uint32_t kEndsToken = 0x80000000;  // flag in Unit::check
  static constexpr std::uint32_t kIsTail = 0x80000000;     // flag in Unit::base

  struct Unit {
    // Children at base ^ byte; with kIsTail, the rest is the index of the
    // node's tail in tails_.
    std::uint32_t base = 0;
    // The parent slot (kNoNode for the root and free slots), with kEndsToken
    // when a token ends at this node; its id is ids_[slot].
    std::uint32_t check = kNoNode;
  };
  struct Tail {
    std::uint32_t offset;  // the bytes after the node, in tail_bytes_
    std::uint32_t length;
    TokenId id;  // of the one token through the node, which ends there
  };

  inline PieceMatch longest_from(std::uint32_t node, std::string_view rest) const;
  // The depth of every unit below the root, kUnreached for units no walk
  // from the root reaches; depths from kDeep on read as kDeep.
  static constexpr std::uint16_t kUnreached = 0xFFFF;
  static constexpr std::uint16_t kDeep = 0xFFFE;
  std::vector<std::uint16_t> depths_from_root() const;

  TableArray<Unit> units_;
  TableArray<TokenId> ids_;  // by slot
  TableArray<Tail> tails_;
  TableArray<char> tail_bytes_;
  std::uint32_t continuation_root_ = kNoNode;
};

// Inline: it is the inner loop of every encode.
PieceMatch PieceTrie::longest_from(std::uint32_t node, std::string_view rest) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(rest.data());
  const std::size_t size = rest.size();
  const Unit* units = units_.data();
  // The start node's own token is never taken: at depth 0 it would be a piece
  // of no bytes (the continuation root may be the token "##").
  std::size_t best_length = 0;
  std::uint32_t best_node = node;
  for (std::size_t depth = 0;; ++depth) {
    const Unit unit = units[node];
    if (unit.base & kIsTail) {
      const Tail& tail = tails_[unit.base & ~kIsTail];
      if (size - depth >= tail.length &&
          std::memcmp(bytes + depth, tail_bytes_.data() + tail.offset, tail.length) == 0) {
        return {depth + tail.length, tail.id};
      }
      break;
    }
    if (unit.check & kEndsToken) {
      best_length = depth;
      best_node = node;
    }
    if (depth == size) break;
    const std::uint32_t child = unit.base ^ bytes[depth];
    if ((units[child].check & ~kEndsToken) != node) break;
    node = child;
  }
  return best_length == 0 ? PieceMatch{} : PieceMatch{best_length, ids_[best_node]};
}

template <class OnToken>
void PieceTrie::for_each_word_start(OnToken&& on_token) const {
  const std::vector<std::uint16_t> depths = depths_from_root();
  for (std::size_t node = 0; node < units_.size(); ++node) {
    const std::uint16_t depth = depths[node];
    if (depth == kUnreached) continue;
    const Unit& unit = units_[node];
    if (unit.base & kIsTail) {
      const Tail& tail = tails_[unit.base & ~kIsTail];
      if (depth + std::size_t{tail.length} != 0) on_token(depth + std::size_t{tail.length}, tail.id);
    } else if ((unit.check & kEndsToken) && depth != 0) {
      on_token(std::size_t{depth}, ids_[node]);
    }
  }
}

}  // namespace quillex
