// Plain models of the engine, written from its documented rules with the
// simplest code that could work: std::map, string copies, the merge loop that
// rescans every pair after each merge, the split that tries every length.
// They are slow and obviously right; the fuzz targets compare the engine with
// them on every input small enough to model, which catches wrong results, not
// only crashes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillex_fuzz {

using Ids = std::vector<std::int32_t>;

inline bool is_space(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// The lines of a file read in text mode: up to each LF, a CR right before the
// LF dropped with it; a last line without LF counts, a final LF opens none.
inline std::vector<std::string> text_lines(std::string_view content) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : content) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Maximal runs of non-whitespace bytes.
inline std::vector<std::string_view> whitespace_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_space(static_cast<unsigned char>(text[i]))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// The pre-tokenizer as its rules read, first rule that applies at p wins:
// a contraction; an optional space then a run of letters, digits or other
// bytes (the underscore and every byte >= 0x80 being "other"); a whitespace
// run reaching the end; a whitespace run that leaves its last byte to what
// follows (or a single whitespace byte).
inline std::vector<std::string> reference_pieces(std::string_view text) {
  enum Class { kSpace, kLetter, kDigit, kOther };
  const auto class_at = [&](std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (is_space(b)) return kSpace;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return kLetter;
    if (b >= '0' && b <= '9') return kDigit;
    return kOther;
  };
  const auto run_end = [&](std::size_t from, Class cls) {
    while (from < text.size() && class_at(from) == cls) ++from;
    return from;
  };
  std::vector<std::string> pieces;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t end = 0;
    for (const std::string_view contraction : {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"}) {
      if (text.substr(p, contraction.size()) == contraction) {
        end = p + contraction.size();
        break;
      }
    }
    if (end == 0) {
      if (class_at(p) != kSpace) {
        end = run_end(p, class_at(p));
      } else if (text[p] == ' ' && p + 1 < text.size() && class_at(p + 1) != kSpace) {
        end = run_end(p + 1, class_at(p + 1));
      } else {
        const std::size_t run = run_end(p, kSpace);
        end = run == text.size() ? run : (run - p >= 2 ? run - 1 : p + 1);
      }
    }
    pieces.emplace_back(text.substr(p, end - p));
    p = end;
  }
  return pieces;
}

struct ReferenceBpe {
  std::map<std::string, std::int32_t> token_to_id;
  std::map<std::int32_t, std::string> id_to_token;
  std::map<std::pair<std::string, std::string>, std::int32_t> merge_ranks;

  void add_token(const std::string& token, std::int32_t id) {
    token_to_id[token] = id;
    id_to_token[id] = token;
  }

  // A rank file's merges: every split of a token of two or more bytes into
  // halves that are tokens or single bytes joins at the token's rank.
  void derive_merges_from_ranks() {
    for (const auto& [token, rank] : token_to_id) {
      for (std::size_t cut = 1; cut < token.size(); ++cut) {
        const std::string left = token.substr(0, cut), right = token.substr(cut);
        if ((left.size() == 1 || token_to_id.count(left)) && (right.size() == 1 || token_to_id.count(right))) {
          merge_ranks[{left, right}] = rank;
        }
      }
    }
  }

  // One merge per pass: the lowest rank below INT32_MAX, leftmost on ties.
  std::vector<std::string> merge(std::string_view piece) const {
    std::vector<std::string> symbols;
    for (const char byte : piece) symbols.emplace_back(1, byte);
    while (symbols.size() > 1) {
      std::int32_t best_rank = INT32_MAX;
      std::size_t best = symbols.size();
      for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
        const auto rule = merge_ranks.find({symbols[i], symbols[i + 1]});
        if (rule != merge_ranks.end() && rule->second < best_rank) {
          best_rank = rule->second;
          best = i;
        }
      }
      if (best == symbols.size()) break;
      symbols[best] += symbols[best + 1];
      symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
  }

  // The ids of `text`, or nullopt when modelling it would cost more than
  // `budget` pair lookups (the loop above is quadratic in a piece's length).
  std::optional<Ids> encode(std::string_view text, std::size_t budget) const {
    Ids ids;
    if (token_to_id.empty()) {  // an unloaded tokenizer numbers the words
      for (std::size_t i = 0; i < whitespace_words(text).size(); ++i) ids.push_back(static_cast<std::int32_t>(i));
      return ids;
    }
    const std::vector<std::string> pieces = reference_pieces(text);
    std::size_t cost = 0;
    for (const std::string& piece : pieces) cost += piece.size() * piece.size();
    if (cost > budget) return std::nullopt;
    for (const std::string& piece : pieces) {
      for (const std::string& symbol : merge(piece)) {
        const auto token = token_to_id.find(symbol);
        ids.push_back(token == token_to_id.end() ? 0 : token->second);
      }
    }
    return ids;
  }

  std::string decode(const Ids& ids) const {
    std::string text;
    for (const std::int32_t id : ids) {
      const auto token = id_to_token.find(id);
      if (token != id_to_token.end()) text += token->second;
    }
    return text;
  }
};

struct ReferenceWordPiece {
  static constexpr std::int32_t kUnkId = 100;

  std::map<std::string, std::int32_t> token_to_id;
  std::map<std::int32_t, std::string> id_to_token;
  std::size_t longest = 0;

  // vocab.txt: the token on line k has id k; blank lines keep their number.
  explicit ReferenceWordPiece(const std::vector<std::string>& lines) {
    for (std::size_t line = 0; line < lines.size(); ++line) {
      if (lines[line].empty()) continue;
      token_to_id[lines[line]] = static_cast<std::int32_t>(line);
      id_to_token[static_cast<std::int32_t>(line)] = lines[line];
      if (lines[line].size() > longest) longest = lines[line].size();
    }
  }

  // Greedy longest match on bytes, "##" before every piece but the first;
  // a word with a position where no piece starts is kUnkId alone. Lengths
  // are tried from the longest down; no key longer than the longest token
  // can match, so none is tried. nullopt when the split would cost more than
  // `budget` lookups.
  std::optional<Ids> encode(std::string_view text, std::size_t budget) const {
    const std::vector<std::string_view> words = whitespace_words(text);
    std::size_t cost = 0;
    for (const std::string_view word : words) cost += word.size() * (longest + 1);
    if (cost > budget) return std::nullopt;
    Ids ids;
    for (const std::string_view word : words) {
      Ids pieces;
      for (std::size_t start = 0; start < word.size();) {
        const std::size_t prefix = start > 0 ? 2 : 0;
        std::string key = (start > 0 ? "##" : "") + std::string(word.substr(start, longest));
        for (; key.size() > prefix; key.pop_back()) {
          const auto token = token_to_id.find(key);
          if (token != token_to_id.end()) {
            pieces.push_back(token->second);
            break;
          }
        }
        if (key.size() == prefix) {
          pieces.assign(1, kUnkId);
          break;
        }
        start += key.size() - prefix;
      }
      ids.insert(ids.end(), pieces.begin(), pieces.end());
    }
    return ids;
  }

  // Tokens after single spaces, a "##" piece longer than the prefix glued on
  // without it; one leading space dropped at the end.
  std::string decode(const Ids& ids) const {
    std::string text;
    for (const std::int32_t id : ids) {
      const auto token = id_to_token.find(id);
      if (token == id_to_token.end()) continue;
      const std::string& bytes = token->second;
      if (bytes.size() > 2 && bytes.compare(0, 2, "##") == 0) {
        text += bytes.substr(2);
      } else {
        text += ' ' + bytes;
      }
    }
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return text;
  }
};

// Standard base64 with padding, for writing rank files.
inline std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Lenient decoding: the longest prefix of alphabet characters, decoded in
// groups of four characters to three bytes; a last group of two or three
// characters gives one or two bytes, a lone last character nothing.
inline std::string base64_decode_prefix(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t valid = 0;
  while (valid < text.size() && kAlphabet.find(text[valid]) != std::string_view::npos) ++valid;
  std::string out;
  for (std::size_t i = 0; i + 1 < valid; i += 4) {
    const std::size_t chars = std::min<std::size_t>(4, valid - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j)
      group = group << 6 | (j < chars ? static_cast<std::uint32_t>(kAlphabet.find(text[i + j])) : 0);
    out += static_cast<char>(group >> 16);
    if (chars >= 3) out += static_cast<char>(group >> 8 & 0xFF);
    if (chars == 4) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// Reads bytes as an id sequence that decoders must survive: mostly one byte
// per id, spread over -8..231 so that real ids, gaps and negatives all occur,
// and after a byte >= 0xF0 the next four bytes as one raw 32-bit id.
inline Ids ids_from_bytes(std::string_view bytes) {
  Ids ids;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0xF0 || i + 4 >= bytes.size()) {
      ids.push_back(static_cast<std::int32_t>(byte) - 8);
      continue;
    }
    std::uint32_t raw = 0;
    for (std::size_t j = 1; j <= 4; ++j) raw = raw << 8 | static_cast<unsigned char>(bytes[i + j]);
    ids.push_back(static_cast<std::int32_t>(raw));
    i += 4;
  }
  return ids;
}

}  // namespace quillex_fuzz
