// PieceSplitter: cuts a text into the pieces of a pre-tokenizer pattern.
// (Interim version on PCRE2 alone; the hand-written scanners replace it.)
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quillex {

class PieceSplitter {
 public:
  explicit PieceSplitter(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code == nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      throw std::invalid_argument(std::string(reinterpret_cast<char*>(message)) + " at offset " + std::to_string(offset));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    code_ = std::shared_ptr<pcre2_code>(code, pcre2_code_free);
  }
  std::string_view kind() const { return "regex"; }

  template <class OnPiece>
  void for_each_piece(std::string_view text, OnPiece&& on_piece) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE at = 0;
    while (at <= text.size()) {
      const int found = pcre2_match(code_.get(), subject, text.size(), at, PCRE2_NO_UTF_CHECK, data.get(), nullptr);
      if (found < 0) break;
      const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
      if (span[1] == span[0]) {  // an empty match: go on one character later
        at = span[1] + 1;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        continue;
      }
      on_piece(text.substr(span[0], span[1] - span[0]));
      at = span[1];
    }
  }

 private:
  std::shared_ptr<pcre2_code> code_;
};

}  // namespace quillex
