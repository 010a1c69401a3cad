/*
 * Applies a tokenizer.json's decoder steps, in order, to the spellings of decoded tokens, and
 * appends the resulting text to `out`. Each step rewrites the token list: ByteLevel and Fuse
 * collapse it into one string, while ByteFallback, Metaspace, Strip and Replace rewrite it token
 * by token. Replace patterns are compiled once when the Decoder is built, and decode only reads
 * them, taking its own copy of the tokens. With no decoder at all, the tokens are joined with
 * spaces.
 */
#include "pipeline/decoders/decoder.h"

#include "pipeline/model/byte_stand_ins.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

namespace {

// UTF-8 with each maximal invalid part replaced by U+FFFD, as Rust's
// String::from_utf8_lossy does.
std::string lossy_utf8(std::string_view bytes) {
  // Text that is already valid UTF-8 is returned without the byte-by-byte walk.
  if (u::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const unsigned char lead = data[at];
    std::size_t length = 0;
    // These are the bounds for the second byte under Unicode's well-formed table. After E0 it must
    // be A0..BF (no overlong forms), after ED 80..9F (no surrogates), after F0 90..BF (no overlong
    // forms), and after F4 80..8F (nothing above U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++at;
      continue;
    }
    // C0, C1 and F5..FF leave `length` at 0, so each such byte becomes its own U+FFFD.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t valid = 1;  // bytes of the sequence seen to be right so far
    if (length != 0) {
      while (valid < length && at + valid < size) {
        const unsigned char byte = data[at + valid];
        const unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
        if (byte < lo || byte > hi) break;
        ++valid;
      }
    }
    if (length != 0 && valid == length) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += valid;
    }
  }
  return out;
}

// Examples: "<0x0A>" and "<0x+A>" both give 10, while "<0xZZ>" and "<0x0A" are not byte tokens.
bool byte_token_value(std::string_view token, unsigned char& byte) {
  // HuggingFace: six bytes, "<0x" .. ">", the middle read by Rust's
  // u8::from_str_radix(_, 16), which takes a leading '+'.
  if (token.size() != 6 || token.compare(0, 3, "<0x") != 0 || token[5] != '>') return false;
  const auto digit = [](char c, unsigned& value) {
    if (c >= '0' && c <= '9') return value = static_cast<unsigned>(c - '0'), true;
    if (c >= 'a' && c <= 'f') return value = static_cast<unsigned>(c - 'a' + 10), true;
    if (c >= 'A' && c <= 'F') return value = static_cast<unsigned>(c - 'A' + 10), true;
    return false;
  };
  unsigned high, low;
  if (token[3] == '+') {
    if (!digit(token[4], low)) return false;
    byte = static_cast<unsigned char>(low);
    return true;
  }
  if (!digit(token[3], high) || !digit(token[4], low)) return false;
  byte = static_cast<unsigned char>(high * 16 + low);
  return true;
}

// Runs of consecutive byte tokens are gathered together. A run that forms valid UTF-8 becomes one
// token; otherwise each of its bytes becomes a separate U+FFFD. Example: <0xE2><0x82><0xAC> gives
// "€", while <0xE2><0x82> gives two U+FFFD.
void byte_fallback(std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::string bytes;
  const auto flush = [&] {
    if (bytes.empty()) return;
    if (u::is_valid_utf8(bytes)) {
      out.push_back(bytes);
    } else {
      for (std::size_t i = 0; i < bytes.size(); ++i) out.push_back("\xEF\xBF\xBD");
    }
    bytes.clear();
  };
  for (std::string& token : tokens) {
    unsigned char byte;
    if (byte_token_value(token, byte)) {
      bytes.push_back(static_cast<char>(byte));
    } else {
      flush();
      out.push_back(std::move(token));
    }
  }
  flush();
  tokens.swap(out);
}

void metaspace(std::vector<std::string>& tokens, const std::string& replacement, PrependScheme scheme) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const bool drop = i == 0 && scheme != PrependScheme::kNever;
    std::string out;
    const std::string& token = tokens[i];
    for (std::size_t at = 0; at < token.size();) {
      // Each occurrence of the replacement string is matched as a whole, so a multi-byte
      // replacement such as "▁" is turned back into a single space.
      if (token.compare(at, replacement.size(), replacement) == 0) {
        if (!drop) out.push_back(' ');
        at += replacement.size();
      } else {
        out.push_back(token[at++]);
      }
    }
    tokens[i].swap(out);
  }
}

// Removes up to `start` leading and `stop` trailing characters equal to `content`, comparing whole
// UTF-8 characters. The back loop is capped at chars - start_cut so that the two cuts never cross.
// Example: "__a_" with content "_", start 1 and stop 2 gives "_a".
void strip(std::vector<std::string>& tokens, std::string_view content, std::size_t start, std::size_t stop) {
  for (std::string& token : tokens) {
    std::vector<std::size_t> starts;  // of each character
    for (std::size_t at = 0; at < token.size(); at += u::utf8_length(static_cast<unsigned char>(token[at]))) {
      starts.push_back(at);
    }
    const std::size_t chars = starts.size();
    const auto char_at = [&](std::size_t i) {
      const std::size_t end = i + 1 < chars ? starts[i + 1] : token.size();
      return std::string_view(token).substr(starts[i], end - starts[i]);
    };
    std::size_t start_cut = 0;
    for (std::size_t i = 0; i < chars && i < start; ++i) {
      if (char_at(i) != content) break;
      start_cut = i + 1;
    }
    std::size_t stop_cut = chars;
    for (std::size_t i = 0; i < stop && i < chars - start_cut; ++i) {
      const std::size_t index = chars - i - 1;
      if (char_at(index) != content) break;
      stop_cut = index;
    }
    const std::size_t from = start_cut < chars ? starts[start_cut] : token.size();
    const std::size_t to = stop_cut < chars ? starts[stop_cut] : token.size();
    token = token.substr(from, to > from ? to - from : 0);
  }
}

// The text between matches is copied unchanged and each match is replaced by `content`. The tail
// after the last match is appended at the end.
void replace(std::vector<std::string>& tokens, const TextPattern& pattern, const std::string& content) {
  for (std::string& token : tokens) {
    std::string out;
    std::size_t copied = 0;
    pattern.for_each_match(token, [&](std::size_t start, std::size_t end) {
      out.append(token, copied, start - copied);
      out.append(content);
      copied = end;
    });
    out.append(token, copied, std::string::npos);
    token.swap(out);
  }
}

}  // namespace

std::string byte_level_bytes(std::string_view spelling) {
  std::string bytes;
  if (bytes_of_stand_ins(spelling, bytes)) return bytes;
  return std::string(spelling);
}

Decoder::Decoder(const std::optional<std::vector<DecoderDescription>>& steps) : has_decoder_(steps.has_value()) {
  if (!steps) return;
  for (const DecoderDescription& parsed : *steps) {
    Step step{parsed, {}};
    if (parsed.kind == DecoderDescription::Kind::kReplace) {
      step.pattern =
          parsed.pattern.is_regex ? TextPattern::regex(parsed.pattern.text) : TextPattern::literal(parsed.pattern.text);
    }
    steps_.push_back(std::move(step));
  }
}

void Decoder::decode(std::vector<std::string> tokens, std::string& out) const {
  using Kind = DecoderDescription::Kind;
  // Without a decoder section, the tokens are joined with single spaces.
  if (!has_decoder_) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(tokens[i]);
    }
    return;
  }
  for (std::size_t index = 0; index < steps_.size(); ++index) {
    const Step& step = steps_[index];
    switch (step.parsed.kind) {
      case Kind::kByteLevel: {
        std::string bytes;
        for (const std::string& token : tokens) bytes += byte_level_bytes(token);
        tokens.clear();
        // When ByteLevel is the last step, the raw bytes reach `out` unchanged. Before any later
        // step, lossy_utf8 first turns them into valid UTF-8.
        tokens.push_back(index + 1 == steps_.size() ? std::move(bytes) : lossy_utf8(bytes));
        break;
      }
      case Kind::kByteFallback:
        byte_fallback(tokens);
        break;
      case Kind::kFuse: {
        std::string joined;
        for (const std::string& token : tokens) joined += token;
        tokens.clear();
        tokens.push_back(std::move(joined));
        break;
      }
      case Kind::kMetaspace:
        metaspace(tokens, step.parsed.text, step.parsed.prepend_scheme);
        break;
      case Kind::kStrip:
        strip(tokens, step.parsed.text, step.parsed.start, step.parsed.stop);
        break;
      case Kind::kReplace:
        replace(tokens, *step.pattern, step.parsed.text);
        break;
    }
  }
  // Whatever tokens remain after the last step are concatenated with no separator.
  for (const std::string& token : tokens) out.append(token);
}

}  // namespace quillex
