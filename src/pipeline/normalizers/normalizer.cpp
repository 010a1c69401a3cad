/*
 * Builds a list of steps from the parsed normalizers and runs them in order over a text. Each step
 * reports whether it changed its input, and only a change moves the result into the caller's
 * scratch. A text that no step touches is therefore returned as the same view, with no copy.
 * Between steps, input and output live in two different strings that are swapped after each
 * change.
 */
#include "pipeline/normalizers/normalizer.h"

#include "pipeline/normalizers/lowercase.h"
#include "pipeline/unicode/char_properties.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

namespace {

bool is_white_space_at(std::string_view text, std::size_t at, std::size_t& next) {
  next = at;
  return u::is_white_space(u::next_code_point(text, next));
}

// HuggingFace's Strip: White_Space characters off either end.
bool strip_into(std::string_view text, bool left, bool right, std::string& out) {
  // Strips whole characters from each end; the right end steps back with previous_char_start, so a
  // multi-byte space such as U+3000 is removed whole.
  std::size_t start = 0, end = text.size();
  std::size_t next;
  while (left && start < end && is_white_space_at(text, start, next)) start = next;
  while (right && end > start) {
    const std::size_t before = u::previous_char_start(text, end);
    if (!is_white_space_at(text, before, next)) break;
    end = before;
  }
  // Returns false when nothing was stripped, so normalize keeps viewing its input.
  if (start == 0 && end == text.size()) return false;
  out.assign(text.substr(start, end - start));
  return true;
}

bool replace_into(const TextPattern& pattern, std::string_view content, std::string_view text, std::string& out) {
  std::size_t copied = 0;
  bool changed = false;
  // Text between matches is copied unchanged: for "a-b" with "-" replaced by "+", out receives
  // "a", "+", and finally the tail "b".
  pattern.for_each_match(text, [&](std::size_t start, std::size_t end) {
    out.append(text.substr(copied, start - copied));
    out.append(content);
    copied = end;
    changed = true;
  });
  if (!changed) return false;
  out.append(text.substr(copied));
  return true;
}

}  // namespace

Normalizer::Normalizer(const std::vector<NormalizerDescription>& steps) {
  using Kind = NormalizerDescription::Kind;
  for (const NormalizerDescription& parsed : steps) {
    // The form defaults to NFC and is overwritten for the other three forms; the pattern is set
    // only for Replace.
    Step step{parsed.kind, NormalizationForm::kNfc, parsed.left, parsed.right, parsed.text, {}};
    switch (parsed.kind) {
      case Kind::kNfd:
        step.form = NormalizationForm::kNfd;
        break;
      case Kind::kNfkc:
        step.form = NormalizationForm::kNfkc;
        break;
      case Kind::kNfkd:
        step.form = NormalizationForm::kNfkd;
        break;
      case Kind::kReplace:
        step.pattern = parsed.pattern.is_regex ? TextPattern::regex(parsed.pattern.text)
                                               : TextPattern::literal(parsed.pattern.text);
        break;
      default:
        break;
    }
    steps_.push_back(std::move(step));
  }
}

bool Normalizer::apply(const Step& step, std::string_view text, std::string& out) {
  using Kind = NormalizerDescription::Kind;
  switch (step.kind) {
    case Kind::kNfc:
    case Kind::kNfd:
    case Kind::kNfkc:
    case Kind::kNfkd:
      // A text that passes the quick check needs no work; one that fails it can still normalize to
      // itself, which the final comparison catches.
      if (is_quickly_normalized(text, step.form)) return false;
      out = normalize_unicode(text, step.form);
      return out != text;
    case Kind::kLowercase:
      return lowercase_into(text, out);
    case Kind::kStrip:
      return strip_into(text, step.left, step.right, out);
    case Kind::kPrepend:
      // HuggingFace prepends only to a text that has a first character.
      if (text.empty() || step.text.empty()) return false;
      out.assign(step.text).append(text);
      return true;
    case Kind::kReplace:
      return replace_into(*step.pattern, step.text, text, out);
  }
  return false;
}

std::string_view Normalizer::normalize(std::string_view text, std::string& scratch) const {
  std::string_view current = text;
  // next and scratch are two buffers, so a step never writes into the string that `current` views;
  // the swap hands the result to scratch and reuses the old buffer for the next step.
  std::string next;
  for (const Step& step : steps_) {
    next.clear();
    if (!apply(step, current, next)) continue;
    scratch.swap(next);
    current = scratch;
  }
  return current;
}

}  // namespace quillex
