#include "compressor/whitespace_normalizer.h"

#include <array>
#include <cstdint>

namespace quillex {
namespace {

enum ByteKind : std::uint8_t { kKeep = 0, kBlank = 1, kBreak = 2 };

constexpr std::array<std::uint8_t, 256> make_kinds() {
  std::array<std::uint8_t, 256> kinds{};
  kinds[' '] = kBlank;
  kinds['\t'] = kBlank;
  kinds['\r'] = kBreak;
  kinds['\n'] = kBreak;
  return kinds;
}

// The byte that stands for a byte of each kind in the output: itself, or the
// single byte a whole run collapses to.
constexpr std::array<char, 256> make_stand_ins() {
  std::array<char, 256> stand_ins{};
  for (int byte = 0; byte < 256; ++byte) stand_ins[byte] = static_cast<char>(byte);
  stand_ins['\t'] = ' ';
  stand_ins['\r'] = '\n';
  return stand_ins;
}

constexpr std::array<std::uint8_t, 256> kKinds = make_kinds();
constexpr std::array<char, 256> kStandIns = make_stand_ins();

}  // namespace

std::string frame_and_collapse_whitespace(std::string_view text) {
  std::string out(text.size() + 2, ' ');
  char* write = out.data() + 1;    // out[0] is the leading frame space
  std::uint8_t previous = kBlank;  // the frame space opens a blank run
  // Branch-free: every byte is written, and the write position advances
  // unless the byte continues a run of its own kind. Prose alternates words
  // and single spaces too quickly for a branch predictor to help.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const std::uint8_t kind = kKinds[byte];
    *write = kStandIns[byte];
    write += (kind == kKeep) | (kind != previous);
    previous = kind;
  }
  // The trailing frame space, unless a blank run already ends the text.
  if (previous != kBlank) *write++ = ' ';
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

}  // namespace quillex
