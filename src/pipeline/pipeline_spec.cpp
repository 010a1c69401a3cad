/*
 * Reads a JSON pipeline description into PipelineSteps, building each step as a NormalizerSpec,
 * PreTokenizerSpec, DecoderSpec or AddedTokenSpec. Low-level readers check one member each and
 * either return it or throw std::invalid_argument through refuse. The step readers combine them
 * according to each step's "type". parse_pipeline_steps reads model, normalizers, pre_tokenizers,
 * decoders and added_tokens in that order and stops at the first problem.
 */
#include "pipeline/pipeline_spec.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace {

using Json = nlohmann::json;

// Never returns, so the readers below may end on it. Messages carry the "pipeline description: "
// prefix.
[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("pipeline description: " + what); }

// Only presence is checked: a null member comes back as a null value for the caller to judge.
const Json& member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) refuse(std::string("missing \"") + name + "\"");
  return *found;
}

// A missing or null flag yields `otherwise`. A number or a string where a boolean belongs is
// refused, never coerced.
bool flag(const Json& object, const char* name, bool otherwise) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return otherwise;
  if (!found->is_boolean()) refuse(std::string("\"") + name + "\" must be true or false");
  return found->get<bool>();
}

// Requires a string member holding valid UTF-8. An empty string is returned as is.
std::string text(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_string()) refuse(std::string("\"") + name + "\" must be a string");
  std::string out = value.get<std::string>();
  if (!pipeline_unicode::is_valid_utf8(out)) refuse(std::string("\"") + name + "\" is not valid UTF-8");
  return out;
}

std::string one_character(const Json& object, const char* name) {
  std::string out = text(object, name);
  // Refuses "" and any string whose size differs from the sequence length utf8_length gives for
  // its first byte, so exactly one character passes.
  if (out.empty() || pipeline_unicode::utf8_length(static_cast<unsigned char>(out[0])) != out.size()) {
    refuse(std::string("\"") + name + "\" must be one character");
  }
  return out;
}

std::size_t count(const Json& object, const char* name) {
  const Json& value = member(object, name);
  // Accepts non-negative integers no larger than 1 << 30 (1073741824). Negative values and floats
  // are not unsigned for nlohmann::json and are refused.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > (1u << 30)) {
    refuse(std::string("\"") + name + "\" must be a small count");
  }
  return value.get<std::size_t>();
}

PatternSpec pattern(const Json& object) {
  const Json& value = member(object, "pattern");
  // Exactly one member is allowed. An object with both keys fails here, and one with any other
  // single key reaches the last refuse.
  if (!value.is_object() || value.size() != 1) refuse("a pattern must be {\"String\": ...} or {\"Regex\": ...}");
  PatternSpec spec;
  if (value.contains("String")) {
    spec.text = text(value, "String");
  } else if (value.contains("Regex")) {
    spec.is_regex = true;
    spec.text = text(value, "Regex");
  } else {
    refuse("a pattern must be {\"String\": ...} or {\"Regex\": ...}");
  }
  // An empty pattern is refused for either kind.
  if (spec.text.empty()) refuse("an empty pattern");
  return spec;
}

SplitBehavior behavior(const Json& object) {
  // Case-sensitive exact match; any other spelling is refused.
  const std::string name = text(object, "behavior");
  if (name == "Removed") return SplitBehavior::kRemoved;
  if (name == "Isolated") return SplitBehavior::kIsolated;
  if (name == "MergedWithPrevious") return SplitBehavior::kMergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::kMergedWithNext;
  if (name == "Contiguous") return SplitBehavior::kContiguous;
  refuse("unknown split behavior " + name);
}

PrependScheme prepend_scheme(const Json& object) {
  // Only "always", "first" and "never" are accepted, and the member has no default.
  const std::string name = text(object, "prepend_scheme");
  if (name == "always") return PrependScheme::kAlways;
  if (name == "first") return PrependScheme::kFirst;
  if (name == "never") return PrependScheme::kNever;
  refuse("unknown prepend_scheme " + name);
}

// An empty list is accepted and adds no steps.
const Json& steps(const Json& root, const char* name) {
  const Json& value = member(root, name);
  if (!value.is_array()) refuse(std::string("\"") + name + "\" must be a list");
  return value;
}

NormalizerSpec normalizer(const Json& step) {
  using Kind = NormalizerSpec::Kind;
  if (!step.is_object()) refuse("a step must be an object");
  const std::string type = text(step, "type");
  // NFC with empty fields is the starting point. The Unicode forms and Lowercase only set kind,
  // using a comma expression before the return.
  NormalizerSpec spec{Kind::kNfc, false, false, {}, {}};
  if (type == "NFC") return spec;
  if (type == "NFD") return spec.kind = Kind::kNfd, spec;
  if (type == "NFKC") return spec.kind = Kind::kNfkc, spec;
  if (type == "NFKD") return spec.kind = Kind::kNfkd, spec;
  if (type == "Lowercase") return spec.kind = Kind::kLowercase, spec;
  if (type == "Strip") {
    spec.kind = Kind::kStrip;
    // left and right each fall back to false.
    spec.left = flag(step, "left", false);
    spec.right = flag(step, "right", false);
    return spec;
  }
  if (type == "Prepend") {
    spec.kind = Kind::kPrepend;
    spec.text = text(step, "prepend");
    return spec;
  }
  if (type == "Replace") {
    spec.kind = Kind::kReplace;
    spec.pattern = pattern(step);
    spec.text = text(step, "content");
    return spec;
  }
  refuse("unknown normalizer " + type);
}

PreTokenizerSpec pre_tokenizer(const Json& step) {
  using Kind = PreTokenizerSpec::Kind;
  if (!step.is_object()) refuse("a step must be an object");
  const std::string type = text(step, "type");
  // Value-initialized. Only the fields for the named type are filled in, and an unknown type is
  // refused.
  PreTokenizerSpec spec{};
  if (type == "Split") {
    spec.kind = Kind::kSplit;
    spec.pattern = pattern(step);
    spec.behavior = behavior(step);
    spec.invert = flag(step, "invert", false);
  } else if (type == "ByteLevel") {
    spec.kind = Kind::kByteLevel;
    spec.add_prefix_space = flag(step, "add_prefix_space", false);
    // use_regex falls back to true; add_prefix_space falls back to false.
    spec.use_regex = flag(step, "use_regex", true);
  } else if (type == "Metaspace") {
    spec.kind = Kind::kMetaspace;
    spec.replacement = one_character(step, "replacement");
    spec.prepend_scheme = prepend_scheme(step);
    // split falls back to true. replacement and prepend_scheme are required.
    spec.split = flag(step, "split", true);
  } else if (type == "Digits") {
    spec.kind = Kind::kDigits;
    spec.individual_digits = flag(step, "individual_digits", false);
  } else if (type == "Punctuation") {
    spec.kind = Kind::kPunctuation;
    spec.behavior = behavior(step);
  } else if (type == "Whitespace") {
    spec.kind = Kind::kWhitespace;
  } else if (type == "WhitespaceSplit") {
    spec.kind = Kind::kWhitespaceSplit;
  } else {
    refuse("unknown pre-tokenizer " + type);
  }
  return spec;
}

DecoderSpec decoder(const Json& step) {
  using Kind = DecoderSpec::Kind;
  if (!step.is_object()) refuse("a step must be an object");
  const std::string type = text(step, "type");
  // Starts as ByteLevel with empty text, kAlways and zero counts. ByteLevel, ByteFallback and Fuse
  // read no other member.
  DecoderSpec spec{Kind::kByteLevel, {}, PrependScheme::kAlways, 0, 0, {}};
  if (type == "ByteLevel") return spec;
  if (type == "ByteFallback") return spec.kind = Kind::kByteFallback, spec;
  if (type == "Fuse") return spec.kind = Kind::kFuse, spec;
  if (type == "Metaspace") {
    spec.kind = Kind::kMetaspace;
    spec.text = one_character(step, "replacement");
    spec.prepend_scheme = prepend_scheme(step);
    return spec;
  }
  if (type == "Strip") {
    spec.kind = Kind::kStrip;
    spec.text = one_character(step, "content");
    // Both counts are required and bounded by 1 << 30.
    spec.start = count(step, "start");
    spec.stop = count(step, "stop");
    return spec;
  }
  if (type == "Replace") {
    spec.kind = Kind::kReplace;
    spec.pattern = pattern(step);
    spec.text = text(step, "content");
    return spec;
  }
  refuse("unknown decoder " + type);
}

AddedTokenSpec added_token(const Json& entry) {
  if (!entry.is_object()) refuse("an added token must be an object");
  AddedTokenSpec spec;
  spec.content = text(entry, "content");
  // Empty content passes text() but is refused here.
  if (spec.content.empty()) refuse("an added token is empty");
  const Json& id = member(entry, "id");
  // The id must be unsigned and at most INT32_MAX (2147483647), so the cast below stays in that
  // range.
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) {
    refuse("an added token's id must be in 0..2**31-1");
  }
  spec.id = static_cast<TokenId>(id.get<std::uint64_t>());
  spec.special = flag(entry, "special", false);
  spec.lstrip = flag(entry, "lstrip", false);
  spec.rstrip = flag(entry, "rstrip", false);
  spec.single_word = flag(entry, "single_word", false);
  // normalized is the only flag that falls back to true.
  spec.normalized = flag(entry, "normalized", true);
  return spec;
}

}  // namespace

PipelineSteps parse_pipeline_steps(std::string_view description) {
  Json root;
  try {
    // nlohmann::json parse errors are rethrown as invalid_argument prefixed "not JSON: ".
    root = Json::parse(description.begin(), description.end());
  } catch (const Json::exception& error) {
    refuse(std::string("not JSON: ") + error.what());
  }
  if (!root.is_object()) refuse("not an object");
  PipelineSteps steps_out;
  const Json& model = member(root, "model");
  if (!model.is_object()) refuse("\"model\" must be an object");
  steps_out.model.byte_level = flag(model, "byte_level", false);
  steps_out.model.ignore_merges = flag(model, "ignore_merges", false);
  steps_out.model.byte_fallback = flag(model, "byte_fallback", false);
  steps_out.model.fuse_unk = flag(model, "fuse_unk", false);
  const auto unk = model.find("unk_token");
  // A missing or null unk_token leaves the default; otherwise it must be a valid UTF-8 string.
  if (unk != model.end() && !unk->is_null()) steps_out.model.unk_token = text(model, "unk_token");
  // refuse's invalid_argument is not a Json::exception, so this catch rewraps only errors raised
  // inside nlohmann::json.
  try {
    for (const Json& step : steps(root, "normalizers")) steps_out.normalizers.push_back(normalizer(step));
    for (const Json& step : steps(root, "pre_tokenizers")) steps_out.pre_tokenizers.push_back(pre_tokenizer(step));
    const Json& decoders = member(root, "decoders");
    // A null "decoders" leaves the optional empty, while an empty list engages it with no steps.
    // The key itself must be present.
    if (!decoders.is_null()) {
      steps_out.decoders.emplace();
      for (const Json& step : steps(root, "decoders")) steps_out.decoders->push_back(decoder(step));
    }
    for (const Json& entry : steps(root, "added_tokens")) steps_out.added_tokens.push_back(added_token(entry));
  } catch (const Json::exception& error) {
    refuse(error.what());
  }
  return steps_out;
}

}  // namespace quillex
