/*
 * Compiles a pattern written in Rust regex syntax into PCRE2 code once, then runs the
 * find-iteration loop over texts with it. The constructor rewrites the pattern through
 * pcre2_syntax_of_rust_pattern, compiles it with \n as the only newline, and tries to JIT-compile
 * it; the result sits in a shared Compiled object that copies of the splitter share. Search::next
 * takes this thread's match data and tries the JIT with PCRE2's default stack first, then a larger
 * JIT stack created on first need. It falls back to the interpreter when there is no JIT code or
 * the JIT still runs out of stack. Empty matches move the search on by one UTF-8 character.
 */
#include "encoding/split/regex_splitter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>

#include "common/valid_utf8.h"
#include "encoding/split/rust_syntax.h"

namespace quillex {

struct RegexSplitter::Compiled {
  pcre2_code* code = nullptr;
  bool jit = false;

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  // Runs even when compilation failed; pcre2_code_free ignores a null pointer.
  ~Compiled() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int error) {
  PCRE2_UCHAR buffer[256];
  // A negative return means PCRE2 has no text for this code, so the number itself is reported.
  if (pcre2_get_error_message(error, buffer, sizeof buffer) < 0) return "PCRE2 error " + std::to_string(error);
  return reinterpret_cast<const char*>(buffer);
}

class CompileContext {
 public:
  CompileContext() : context_(pcre2_compile_context_create(nullptr)) {
    if (!context_) throw std::bad_alloc();
    // Rust's regex knows \n alone as the end of a line, for ., ^ and $.
    pcre2_set_newline(context_, PCRE2_NEWLINE_LF);
  }
  CompileContext(const CompileContext&) = delete;
  CompileContext& operator=(const CompileContext&) = delete;
  ~CompileContext() { pcre2_compile_context_free(context_); }
  pcre2_compile_context* get() const { return context_; }

 private:
  pcre2_compile_context* context_;
};

// What a thread needs to run searches: the match data, and on first need a
// JIT stack larger than the 32 KiB PCRE2 takes from the machine stack.
class ThreadMatchState {
 public:
  // Room for one pair only, because next() reads just the whole match's start and end.
  ThreadMatchState() : data_(pcre2_match_data_create(1, nullptr)) {
    if (!data_) throw std::bad_alloc();
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
  ~ThreadMatchState() {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(large_stack_context_);
    pcre2_jit_stack_free(large_stack_);
  }

  pcre2_match_data* data() const { return data_; }

  // Created on the first PCRE2_ERROR_JIT_STACKLIMIT. It starts at 64 KiB and may grow to 64 MiB,
  // and is kept for the thread's later searches. If one allocation fails, the destructor still
  // frees the other.
  pcre2_match_context* large_stack_context() {
    if (!large_stack_context_) {
      large_stack_ = pcre2_jit_stack_create(64 * 1024, 64 * 1024 * 1024, nullptr);
      large_stack_context_ = pcre2_match_context_create(nullptr);
      if (!large_stack_ || !large_stack_context_) throw std::bad_alloc();
      pcre2_jit_stack_assign(large_stack_context_, nullptr, large_stack_);
    }
    return large_stack_context_;
  }

 private:
  pcre2_match_data* data_;
  pcre2_jit_stack* large_stack_ = nullptr;
  pcre2_match_context* large_stack_context_ = nullptr;
};

ThreadMatchState& thread_match_state() {
  // thread_local, so concurrent searches with one splitter never share match data.
  thread_local ThreadMatchState state;
  return state;
}

// The length is taken from the lead byte alone, which holds because the text passed the UTF-8
// check. For example, 0xE4 gives 3.
std::size_t utf8_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

RegexSplitter::RegexSplitter(std::string_view pattern) {
  const Pcre2Pattern rewritten = pcre2_syntax_of_rust_pattern(pattern);
  const CompileContext context;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto compiled = std::make_shared<Compiled>();
  compiled->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.text.data()), rewritten.text.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C,
                    &error, &offset, context.get());
  if (!compiled->code) {
    // PCRE2's offset is into the rewritten text and is mapped back to the user's pattern.
    throw std::invalid_argument("invalid pattern at offset " + std::to_string(rewritten.source_offset_of(offset)) +
                                ": " + pcre2_message(error));
  }
  // Without the JIT (an unsupported machine), searches run on the interpreter.
  compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
  compiled_ = std::move(compiled);
}

RegexSplitter::Search::Search(const RegexSplitter& splitter, std::string_view text)
    : compiled_(*splitter.compiled_), text_(text) {
  // Checked once here, which lets the interpreter skip PCRE2's own per-call check
  // (PCRE2_NO_UTF_CHECK).
  if (!is_valid_utf8(text)) throw std::invalid_argument("the text is not valid UTF-8");
}

bool RegexSplitter::Search::next(Match& match) {
  ThreadMatchState& state = thread_match_state();
  const auto* const subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
  // from_ may equal the size, so an empty match at the very end is still searched for; size + 1
  // marks the search as finished.
  while (from_ <= text_.size()) {
    // Starting at STACKLIMIT makes code without JIT fall straight through to the interpreter
    // below.
    int result = PCRE2_ERROR_JIT_STACKLIMIT;
    if (compiled_.jit) {
      result = pcre2_jit_match(compiled_.code, subject, text_.size(), from_, 0, state.data(), nullptr);
      if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
        result =
            pcre2_jit_match(compiled_.code, subject, text_.size(), from_, 0, state.data(), state.large_stack_context());
      }
    }
    if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
      // PCRE2_NO_JIT forces the interpreter even though JIT code exists.
      result = pcre2_match(compiled_.code, subject, text_.size(), from_, PCRE2_NO_JIT | PCRE2_NO_UTF_CHECK,
                           state.data(), nullptr);
    }
    if (result == PCRE2_ERROR_NOMATCH) {
      from_ = text_.size() + 1;
      return false;
    }
    // Covers PCRE2's match and depth limits, among other errors.
    if (result < 0) throw std::runtime_error("pattern search failed: " + pcre2_message(result));
    const PCRE2_SIZE* const ovector = pcre2_get_ovector_pointer(state.data());
    const std::size_t start = ovector[0], end = ovector[1];
    if (start < end) {
      from_ = end;
      match = {start, end};
      return true;
    }
    // An empty match (or one that \K moved before the search start): search
    // again from the next character.
    from_ = end < text_.size() ? end + utf8_length(static_cast<unsigned char>(text_[end])) : text_.size() + 1;
  }
  return false;
}

}  // namespace quillex
