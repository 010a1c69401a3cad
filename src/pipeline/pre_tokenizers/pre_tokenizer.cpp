/*
 * Runs a list of parsed pre-tokenizer steps over text, step by step and recursively. run(index,
 * piece) applies step `index` to a piece and hands each piece it produces to step index + 1; once
 * the index passes the last step, the piece goes to on_word as a word. Split steps and ByteLevel
 * steps with use_regex keep a compiled TextPattern. The other steps test character properties or
 * scan by hand. Pieces are cut through BehaviorSplit and split_at_matches, so each step's
 * SplitBehavior decides what is kept. The constructor also spots step lists whose words equal one
 * PieceSplitter's pieces and stores that splitter in direct_.
 */
#include "pipeline/pre_tokenizers/pre_tokenizer.h"

#include "pipeline/pre_tokenizers/char_predicates.h"
#include "pipeline/pre_tokenizers/split_behavior.h"
#include "pipeline/unicode/char_properties.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

namespace {

// GPT-2's pattern, as HuggingFace's ByteLevel spells it.
constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

bool is_plain_byte_level(const PreTokenizerDescription& step) {
  return step.kind == PreTokenizerDescription::Kind::kByteLevel && !step.add_prefix_space;
}

}  // namespace

PreTokenizer::PreTokenizer(const std::vector<PreTokenizerDescription>& parsed_steps) {
  using Kind = PreTokenizerDescription::Kind;
  for (const PreTokenizerDescription& parsed : parsed_steps) {
    // pattern stays empty for the character-testing steps; run dereferences it only for Split and
    // regex ByteLevel steps, which the branches below fill.
    Step step{parsed, {}};
    if (parsed.kind == Kind::kSplit) {
      step.pattern =
          parsed.pattern.is_regex ? TextPattern::regex(parsed.pattern.text) : TextPattern::literal(parsed.pattern.text);
    } else if (parsed.kind == Kind::kByteLevel && parsed.use_regex) {
      step.pattern = TextPattern::regex(kByteLevelPattern);
    }
    steps_.push_back(std::move(step));
  }
  // The scanners' pieces are never empty and cover the text, so an Isolated
  // split on them, not inverted, gives exactly their pieces.
  const auto scanned = [](std::string_view pattern) {
    PieceSplitter splitter(pattern);
    // A splitter whose kind is "regex" gives no shortcut, so direct_ stays empty and run handles
    // the steps.
    return splitter.kind() != "regex" ? std::optional<PieceSplitter>(splitter) : std::nullopt;
  };
  if (parsed_steps.size() == 1 && is_plain_byte_level(parsed_steps[0]) && parsed_steps[0].use_regex) {
    direct_ = scanned(kByteLevelPattern);
  } else if (!parsed_steps.empty() && parsed_steps.size() <= 2 && parsed_steps[0].kind == Kind::kSplit &&
             parsed_steps[0].pattern.is_regex && parsed_steps[0].behavior == SplitBehavior::kIsolated &&
             !parsed_steps[0].invert &&
             (parsed_steps.size() == 1 || (is_plain_byte_level(parsed_steps[1]) && !parsed_steps[1].use_regex))) {
    // A non-inverted Isolated regex Split, alone or followed by a ByteLevel that neither adds a
    // space nor cuts, yields the Split's pieces unchanged, so that pattern's scanner can replace
    // both steps.
    direct_ = scanned(parsed_steps[0].pattern.text);
  }
}

void PreTokenizer::run(std::size_t index, std::string_view piece, bool at_text_start,
                       FunctionRef<void(std::string_view)> on_word) const {
  using Kind = PreTokenizerDescription::Kind;
  if (index == steps_.size()) {
    on_word(piece);
    return;
  }
  const Step& step = steps_[index];
  const PreTokenizerDescription& parsed = step.parsed;
  // Passes bytes [start, end) of `text` to the following step; the piece keeps at_text_start only
  // if its parent had it and the cut starts at offset 0.
  const auto next = [&](std::string_view text, std::size_t start, std::size_t end) {
    run(index + 1, text.substr(start, end - start), at_text_start && start == 0, on_word);
  };
  const auto split_by = [&](std::string_view text, SplitBehavior behavior, bool invert, auto&& for_each_match) {
    auto on_piece = [&](std::size_t start, std::size_t end) { next(text, start, end); };
    BehaviorSplit<decltype(on_piece)> split(behavior, invert, on_piece);
    split_at_matches(text.size(), for_each_match, split);
  };
  switch (parsed.kind) {
    case Kind::kSplit:
      split_by(piece, parsed.behavior, parsed.invert,
               [&](auto&& on_match) { step.pattern->for_each_match(piece, on_match); });
      return;
    // Without individual_digits, adjacent digits merge into one piece: "a123" gives a | 123 rather
    // than a | 1 | 2 | 3.
    case Kind::kDigits:
      split_by(piece, parsed.individual_digits ? SplitBehavior::kIsolated : SplitBehavior::kContiguous, false,
               [&](auto&& on_match) { for_each_char_with(piece, u::kNumeric, on_match); });
      return;
    case Kind::kPunctuation:
      split_by(piece, parsed.behavior, false,
               [&](auto&& on_match) { for_each_char_with(piece, u::kPunctuation, on_match); });
      return;
    case Kind::kWhitespaceSplit:
      split_by(piece, SplitBehavior::kRemoved, false,
               [&](auto&& on_match) { for_each_char_with(piece, u::kWhiteSpace, on_match); });
      return;
    case Kind::kWhitespace: {
      // \w+|[^\w\s]+, the matches kept: runs of word characters, and runs of
      // what is neither word nor space.
      std::size_t at = 0;
      while (at < piece.size()) {
        std::size_t after = at;
        const std::uint16_t first = u::properties_of(u::next_code_point(piece, after));
        if (first & u::kWhiteSpace) {
          at = after;
          continue;
        }
        // The first character sets the run's kind: a word run ends at the first non-word
        // character, any other run at the first word or white space character; "ab,,c d" gives ab
        // | ,, | c | d.
        const bool word = first & u::kRegexWord;
        std::size_t end = after;
        while (end < piece.size()) {
          std::size_t following = end;
          const std::uint16_t bits = u::properties_of(u::next_code_point(piece, following));
          if (word ? !(bits & u::kRegexWord) : (bits & (u::kRegexWord | u::kWhiteSpace)) != 0) break;
          end = following;
        }
        next(piece, at, end);
        at = end;
      }
      return;
    }
    case Kind::kByteLevel: {
      std::string prefixed;
      std::string_view text = piece;
      // " Hi" stays as it is, "Hi" becomes " Hi"; prefixed owns those bytes, and they live only
      // until this case returns.
      if (parsed.add_prefix_space && piece[0] != ' ') {
        prefixed.reserve(piece.size() + 1);
        prefixed.append(" ").append(piece);
        text = prefixed;
      }
      if (!parsed.use_regex) {
        run(index + 1, text, at_text_start, on_word);
        return;
      }
      // Only matched spans go on; GPT-2's pattern ends in \s+, so every character falls inside
      // some match.
      step.pattern->for_each_match(text, [&](std::size_t start, std::size_t end) { next(text, start, end); });
      return;
    }
    case Kind::kMetaspace: {
      const std::string& replacement = parsed.replacement;
      std::string text;
      text.reserve(piece.size() + 16);
      for (const char c : piece) {
        if (c == ' ') {
          text.append(replacement);
        } else {
          text.push_back(c);
        }
      }
      const bool starts_with_replacement = text.compare(0, replacement.size(), replacement) == 0;
      // With replacement "▁" and scheme always, "Hey friend" becomes "▁Hey▁friend"; first prepends
      // only for the piece that begins the whole input.
      const bool prepend =
          !starts_with_replacement && (parsed.prepend_scheme == PrependScheme::kAlways ||
                                       (parsed.prepend_scheme == PrependScheme::kFirst && at_text_start));
      if (prepend) text.insert(0, replacement);
      if (!parsed.split) {
        run(index + 1, text, at_text_start, on_word);
        return;
      }
      const std::string_view view = text;
      // Each replacement is merged with the text after it, so "▁Hey▁friend" gives ▁Hey | ▁friend;
      // the search resumes past each match, so matches never overlap.
      split_by(view, SplitBehavior::kMergedWithNext, false, [&](auto&& on_match) {
        for (std::size_t at = view.find(replacement); at != std::string_view::npos;
             at = view.find(replacement, at + replacement.size())) {
          on_match(at, at + replacement.size());
        }
      });
      return;
    }
  }
}

}  // namespace quillex
