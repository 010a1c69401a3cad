#include "common/piece_trie.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {
namespace {

using Tokens = std::vector<std::pair<std::string_view, TokenId>>;

// A token in sorting order: its first 8 bytes, big-endian and zero-padded,
// order as the bytes do, so most comparisons never touch the bytes.
struct Key {
  std::uint64_t head;
  std::size_t token;  // index into the tokens
};

std::uint64_t head_of(std::string_view bytes) {
  const std::size_t size = std::min<std::size_t>(bytes.size(), 8);
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < size; ++i) head = (head << 8) | static_cast<unsigned char>(bytes[i]);
  for (std::size_t i = size; i < 8; ++i) head <<= 8;
  return head;
}

// Sorted by bytes and unique, each key naming the last of equal tokens.
// Stable throughout: a radix sort on the heads, least significant byte first
// and skipping bytes that all heads share, then a comparison sort inside each
// run of equal heads, which only tokens longer than eight bytes (or padded
// with NUL) share. A comparison sort alone costs several times more.
std::vector<Key> sorted_unique_keys(const Tokens& tokens) {
  std::vector<Key> keys(tokens.size());
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    keys[i] = {head_of(tokens[i].first), i};
    for (int digit = 0; digit < 8; ++digit) ++counts[digit][(keys[i].head >> (8 * digit)) & 0xff];
  }
  if (keys.empty()) return keys;
  std::vector<Key> sorted(keys.size());
  for (int digit = 0; digit < 8; ++digit) {
    std::array<std::size_t, 256>& starts = counts[digit];
    const int shift = 8 * digit;
    if (starts[(keys.front().head >> shift) & 0xff] == keys.size()) continue;
    std::size_t total = 0;
    for (std::size_t& start : starts) total += std::exchange(start, total);
    for (const Key& key : keys) sorted[starts[(key.head >> shift) & 0xff]++] = key;
    keys.swap(sorted);
  }
  const auto bytes = [&](const Key& key) { return tokens[key.token].first; };
  for (auto run = keys.begin(); run != keys.end();) {
    const auto run_end = std::find_if(run + 1, keys.end(), [&](const Key& key) { return key.head != run->head; });
    if (run_end - run > 1) {
      // char_traits<char> compares as unsigned char, like the heads.
      std::stable_sort(run, run_end, [&](const Key& a, const Key& b) { return bytes(a) < bytes(b); });
    }
    run = run_end;
  }
  std::size_t kept = 0;
  for (const Key& key : keys) {
    if (kept > 0 && keys[kept - 1].head == key.head && bytes(keys[kept - 1]) == bytes(key)) {
      keys[kept - 1] = key;  // equal tokens are in input order: the last wins
    } else {
      keys[kept++] = key;
    }
  }
  keys.resize(kept);
  return keys;
}

int lowest_bit(std::uint64_t bits) { return __builtin_ctzll(bits); }

}  // namespace

// Places nodes breadth first, so the shallow nodes that every word passes
// through share cache lines. A node's children need a base whose slots
// base ^ label are all free; since base ^ label stays in base's block of 256,
// the search looks at one block at a time, as a bit mask of used slots. Only
// the last few blocks are searched, and a fresh block is opened when none of
// them fits; older blocks keep their holes for good. That bounds the build
// at a few steps per node and leaves few holes in practice.
class PieceTrieBuilder {
 public:
  explicit PieceTrieBuilder(PieceTrie& trie) : trie_(trie) {}

  void build(const Tokens& tokens, std::size_t min_tail_depth);

 private:
  static constexpr std::uint32_t kBlock = 256;
  static constexpr std::size_t kOpenBlocks = 4;

  struct Block {
    std::array<std::uint64_t, 4> used{};
    std::uint32_t free = kBlock;
    bool is_used(std::uint32_t offset) const { return (used[offset >> 6] >> (offset & 63)) & 1; }
  };

  std::uint32_t find_base(const std::vector<unsigned char>& labels);
  void add_block();
  void take(std::uint32_t slot);
  void make_tail(std::uint32_t node, std::string_view rest, TokenId id);

  PieceTrie& trie_;
  std::vector<Block> blocks_;
};

void PieceTrieBuilder::add_block() {
  const std::size_t end = (blocks_.size() + 1) * kBlock;
  // Slots stay below kNoNode, which also keeps the flag bits clear.
  if (end >= PieceTrie::kNoNode) throw std::bad_alloc();
  trie_.units_.resize(end);
  trie_.ids_.resize(end, -1);
  blocks_.emplace_back();
}

void PieceTrieBuilder::take(std::uint32_t slot) {
  Block& block = blocks_[slot / kBlock];
  block.used[(slot % kBlock) >> 6] |= std::uint64_t{1} << (slot & 63);
  --block.free;
}

std::uint32_t PieceTrieBuilder::find_base(const std::vector<unsigned char>& labels) {
  // Most nodes have one child, which fits in any hole: the oldest open block
  // takes it. Nodes with several children look in the newest, emptiest block
  // first, where few candidates fail.
  const std::size_t open = std::min(blocks_.size(), kOpenBlocks);
  for (std::size_t i = 0; i < open; ++i) {
    const std::size_t index = labels.size() == 1 ? blocks_.size() - open + i  // oldest first
                                                 : blocks_.size() - 1 - i;    // newest first
    const Block& block = blocks_[index];
    if (block.free < labels.size()) continue;
    for (std::uint32_t word = 0; word < 4; ++word) {
      for (std::uint64_t free = ~block.used[word]; free != 0; free &= free - 1) {
        const std::uint32_t offset = word * 64 + static_cast<std::uint32_t>(lowest_bit(free));
        const std::uint32_t base_offset = offset ^ labels[0];
        bool fits = true;
        for (std::size_t j = 1; j < labels.size() && fits; ++j) {
          fits = !block.is_used(base_offset ^ labels[j]);
        }
        if (fits) return static_cast<std::uint32_t>(index * kBlock) | base_offset;
      }
    }
  }
  const auto base = static_cast<std::uint32_t>(blocks_.size() * kBlock);
  add_block();
  return base;
}

void PieceTrieBuilder::make_tail(std::uint32_t node, std::string_view rest, TokenId id) {
  TableArray<char>& bytes = trie_.tail_bytes_;
  // Offsets are 32-bit, and tail indexes share a word with kIsTail.
  if (rest.size() > UINT32_MAX - bytes.size() || trie_.tails_.size() >= PieceTrie::kIsTail) {
    throw std::bad_alloc();
  }
  trie_.units_[node].base = static_cast<std::uint32_t>(trie_.tails_.size()) | PieceTrie::kIsTail;
  trie_.tails_.push_back({static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(rest.size()), id});
  bytes.append(rest.data(), rest.size());
}

void PieceTrieBuilder::build(const Tokens& tokens, std::size_t min_tail_depth) {
  const std::vector<Key> keys = sorted_unique_keys(tokens);
  // Room for the nodes of a typical vocabulary, which has about one and a
  // half per token; the vectors grow past it when needed.
  const std::size_t expected_blocks = keys.size() * 3 / 2 / kBlock + 1;
  trie_.units_.reserve(expected_blocks * kBlock);
  trie_.ids_.reserve(expected_blocks * kBlock);
  blocks_.reserve(expected_blocks);
  add_block();
  take(PieceTrie::kRoot);

  // Keys [lo, hi) share their first `depth` bytes, which lead to `node`; the
  // one among them that ends there comes first, then each child's keys as a
  // run. One level at a time, not recursion: a line may be megabytes long.
  struct Range {
    std::size_t lo, hi;
    std::uint32_t node;
  };
  std::vector<Range> level, next_level;
  if (!keys.empty()) level.push_back({0, keys.size(), PieceTrie::kRoot});
  std::vector<unsigned char> labels;
  std::vector<std::size_t> runs;  // start of each child's keys, then the end
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    // The byte at `depth`; the head spares a cache miss for the first eight.
    const auto label_of = [&](const Key& key) {
      return static_cast<unsigned char>(depth < 8 ? key.head >> (56 - 8 * depth) : tokens[key.token].first[depth]);
    };
    next_level.clear();
    for (const Range& range : level) {
      std::size_t lo = range.lo;
      if (tokens[keys[lo].token].first.size() == depth) {
        trie_.units_[range.node].check |= PieceTrie::kEndsToken;
        trie_.ids_[range.node] = tokens[keys[lo++].token].second;
      }
      if (lo == range.hi) continue;
      if (lo == range.lo && range.hi - lo == 1 && depth >= min_tail_depth) {
        const auto& [bytes, id] = tokens[keys[lo].token];
        make_tail(range.node, bytes.substr(depth), id);
        continue;
      }
      labels.clear();
      runs.clear();
      for (std::size_t i = lo; i < range.hi; ++i) {
        const unsigned char label = label_of(keys[i]);
        if (labels.empty() || labels.back() != label) {
          labels.push_back(label);
          runs.push_back(i);
        }
      }
      runs.push_back(range.hi);
      const std::uint32_t base = find_base(labels);
      trie_.units_[range.node].base = base;
      for (std::size_t j = 0; j < labels.size(); ++j) {
        const std::uint32_t child = base ^ labels[j];
        take(child);
        trie_.units_[child].check = range.node;
        next_level.push_back({runs[j], runs[j + 1], child});
      }
    }
    level.swap(next_level);
  }
}

PieceTrie::PieceTrie(const std::vector<std::pair<std::string_view, TokenId>>& tokens,
                     std::string_view continuation_prefix) {
  // No tail starts above the prefix's depth, so the prefix's node is explicit
  // whenever some token begins with the prefix.
  PieceTrieBuilder(*this).build(tokens, continuation_prefix.size());
  units_.shrink_to_fit();
  ids_.shrink_to_fit();
  tails_.shrink_to_fit();
  tail_bytes_.shrink_to_fit();

  std::uint32_t node = kRoot;
  for (const char byte : continuation_prefix) {
    const std::uint32_t child = units_[node].base ^ static_cast<unsigned char>(byte);
    if ((units_[child].check & ~kEndsToken) != node) return;  // no token has the prefix
    node = child;
  }
  continuation_root_ = node;
}

std::vector<std::uint16_t> PieceTrie::depths_from_root() const {
  // A unit's depth is its parent's plus one, where the parent is the unit
  // its check names, provided the walk can step from there to it. Chains of
  // parents are followed up to a unit of known depth; a chain that loops or
  // breaks off marks its units unreached. Parents are mostly placed before
  // their children, so most chains are one step long.
  constexpr std::uint16_t kUnknown = 0;  // no unit but the root has depth 0
  std::vector<std::uint16_t> depths(units_.size(), kUnknown);
  std::vector<std::uint32_t> chain;
  for (std::size_t start = 1; start < units_.size(); ++start) {
    std::uint32_t node = static_cast<std::uint32_t>(start);
    chain.clear();
    while (node != kRoot && depths[node] == kUnknown) {
      depths[node] = kUnreached;  // until resolved: a loop back here ends unreached
      chain.push_back(node);
      const std::uint32_t parent = units_[node].check & ~kEndsToken;
      if (parent >= units_.size() || (units_[parent].base & kIsTail) || (units_[parent].base ^ node) >= 256) break;
      node = parent;
    }
    std::uint16_t above = node == kRoot ? 0 : depths[node];
    for (std::size_t i = chain.size(); i-- > 0;) {
      if (above != kUnreached && above != kDeep) ++above;
      depths[chain[i]] = above;
    }
  }
  return depths;
}

void PieceTrie::save(EntryWriter& out) const {
  out.scalar(continuation_root_);
  out.array(units_);
  out.array(ids_);
  out.array(tails_);
  out.array(tail_bytes_);
}

PieceTrie PieceTrie::load(EntryReader& in) {
  PieceTrie trie;
  trie.continuation_root_ = static_cast<std::uint32_t>(in.count(kNoNode));
  trie.units_ = in.array<Unit>();
  trie.ids_ = in.array<TokenId>();
  trie.tails_ = in.array<Tail>();
  trie.tail_bytes_ = in.array<char>();
  const std::size_t units = trie.units_.size();
  EntryReader::require(units != 0 && units % 256 == 0 && units < kNoNode && trie.ids_.size() == units,
                       "the trie's units have the wrong shape");
  EntryReader::require(trie.continuation_root_ == kNoNode || trie.continuation_root_ < units,
                       "the trie's continuation root lies outside it");
  // base ^ byte stays in base's block of 256, so a base inside the units
  // keeps every child inside them.
  for (const Unit& unit : trie.units_) {
    if (unit.base & kIsTail) {
      EntryReader::require((unit.base & ~kIsTail) < trie.tails_.size(), "a trie tail lies outside the tails");
    } else {
      EntryReader::require(unit.base < units, "a trie node's children lie outside it");
    }
  }
  for (const Tail& tail : trie.tails_) {
    EntryReader::require(tail.offset <= trie.tail_bytes_.size() && tail.length <= trie.tail_bytes_.size() - tail.offset,
                         "a trie tail's bytes lie outside them");
  }
  return trie;
}

}  // namespace quillex
