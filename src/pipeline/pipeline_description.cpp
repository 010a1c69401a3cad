/*
 * Turns the JSON description of a pipeline into PipelineSteps, checking each value's type and
 * shape as it is read. Small readers (member, flag, text, one_character, count, pattern) each
 * return a checked value or call refuse, which throws std::invalid_argument. The per-step parsers
 * build on those readers. parse_pipeline_steps walks the root in a fixed order, so the first
 * problem met is the one reported.
 */
#include "pipeline/pipeline_description.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace {

using Json = nlohmann::json;

// [[noreturn]] lets the parsers below end with a call to refuse instead of a return. Every message
// starts with "pipeline description: ".
[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("pipeline description: " + what); }

// Checks presence only, and the caller checks the type; a member present as null is returned as it
// is.
const Json& member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) refuse(std::string("missing \"") + name + "\"");
  return *found;
}

// Absent and null both give `otherwise`. Any other non-boolean, such as 0 or "true", is refused
// rather than converted.
bool flag(const Json& object, const char* name, bool otherwise) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return otherwise;
  if (!found->is_boolean()) refuse(std::string("\"") + name + "\" must be true or false");
  return found->get<bool>();
}

// A missing member, a non-string, or a string that is not valid UTF-8 is refused. An empty string
// passes, so callers that need content check for it themselves.
std::string text(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_string()) refuse(std::string("\"") + name + "\" must be a string");
  std::string out = value.get<std::string>();
  if (!pipeline_unicode::is_valid_utf8(out)) refuse(std::string("\"") + name + "\" is not valid UTF-8");
  return out;
}

std::string one_character(const Json& object, const char* name) {
  std::string out = text(object, name);
  // The string must be one UTF-8 sequence: the length utf8_length reports for the leading byte
  // must equal the whole size. An empty string, or a second character after the first, is refused.
  if (out.empty() || pipeline_unicode::utf8_length(static_cast<unsigned char>(out[0])) != out.size()) {
    refuse(std::string("\"") + name + "\" must be one character");
  }
  return out;
}

std::size_t count(const Json& object, const char* name) {
  const Json& value = member(object, name);
  // Only non-negative integers up to 1 << 30 (1073741824) pass. nlohmann::json does not count
  // negative numbers or floats as unsigned, so those are refused too. The bound also keeps the
  // conversion to size_t exact where size_t is 32 bits.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > (1u << 30)) {
    refuse(std::string("\"") + name + "\" must be a small count");
  }
  return value.get<std::size_t>();
}

PatternDescription pattern(const Json& object) {
  const Json& value = member(object, "pattern");
  // The pattern object must have exactly one member. {"String": "a", "Regex": "b"} fails the size
  // check, and {"Other": "a"} reaches the final refuse.
  if (!value.is_object() || value.size() != 1) refuse("a pattern must be {\"String\": ...} or {\"Regex\": ...}");
  PatternDescription parsed;
  if (value.contains("String")) {
    parsed.text = text(value, "String");
  } else if (value.contains("Regex")) {
    parsed.is_regex = true;
    parsed.text = text(value, "Regex");
  } else {
    refuse("a pattern must be {\"String\": ...} or {\"Regex\": ...}");
  }
  // An empty pattern is refused whether it is a string or a regex.
  if (parsed.text.empty()) refuse("an empty pattern");
  return parsed;
}

SplitBehavior behavior(const Json& object) {
  // Names match exactly and are case-sensitive, so "isolated" is refused.
  const std::string name = text(object, "behavior");
  if (name == "Removed") return SplitBehavior::kRemoved;
  if (name == "Isolated") return SplitBehavior::kIsolated;
  if (name == "MergedWithPrevious") return SplitBehavior::kMergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::kMergedWithNext;
  if (name == "Contiguous") return SplitBehavior::kContiguous;
  refuse("unknown split behavior " + name);
}

PrependScheme prepend_scheme(const Json& object) {
  // Only the lower-case names are accepted, and the member is required, with no default.
  const std::string name = text(object, "prepend_scheme");
  if (name == "always") return PrependScheme::kAlways;
  if (name == "first") return PrependScheme::kFirst;
  if (name == "never") return PrependScheme::kNever;
  refuse("unknown prepend_scheme " + name);
}

// The member must be present and an array. An empty array passes and yields no steps.
const Json& steps(const Json& root, const char* name) {
  const Json& value = member(root, name);
  if (!value.is_array()) refuse(std::string("\"") + name + "\" must be a list");
  return value;
}

NormalizerDescription normalizer(const Json& step) {
  using Kind = NormalizerDescription::Kind;
  if (!step.is_object()) refuse("a step must be an object");
  const std::string type = text(step, "type");
  // Starts as NFC with empty fields, so the Unicode forms and Lowercase only change kind. Each
  // comma expression sets kind and then returns the object.
  NormalizerDescription parsed{Kind::kNfc, false, false, {}, {}};
  if (type == "NFC") return parsed;
  if (type == "NFD") return parsed.kind = Kind::kNfd, parsed;
  if (type == "NFKC") return parsed.kind = Kind::kNfkc, parsed;
  if (type == "NFKD") return parsed.kind = Kind::kNfkd, parsed;
  if (type == "Lowercase") return parsed.kind = Kind::kLowercase, parsed;
  if (type == "Strip") {
    parsed.kind = Kind::kStrip;
    // Each side defaults to false when absent or null.
    parsed.left = flag(step, "left", false);
    parsed.right = flag(step, "right", false);
    return parsed;
  }
  if (type == "Prepend") {
    parsed.kind = Kind::kPrepend;
    parsed.text = text(step, "prepend");
    return parsed;
  }
  if (type == "Replace") {
    parsed.kind = Kind::kReplace;
    parsed.pattern = pattern(step);
    parsed.text = text(step, "content");
    return parsed;
  }
  refuse("unknown normalizer " + type);
}

PreTokenizerDescription pre_tokenizer(const Json& step) {
  using Kind = PreTokenizerDescription::Kind;
  if (!step.is_object()) refuse("a step must be an object");
  const std::string type = text(step, "type");
  // Starts value-initialized. Each branch sets only the fields of its own kind; Split, Punctuation
  // and Metaspace require their named members, while the flags fall back to the defaults given to
  // flag.
  PreTokenizerDescription parsed{};
  if (type == "Split") {
    parsed.kind = Kind::kSplit;
    parsed.pattern = pattern(step);
    parsed.behavior = behavior(step);
    parsed.invert = flag(step, "invert", false);
  } else if (type == "ByteLevel") {
    parsed.kind = Kind::kByteLevel;
    parsed.add_prefix_space = flag(step, "add_prefix_space", false);
    // use_regex defaults to true when absent, unlike add_prefix_space.
    parsed.use_regex = flag(step, "use_regex", true);
  } else if (type == "Metaspace") {
    parsed.kind = Kind::kMetaspace;
    // replacement must be a single character, and prepend_scheme is required.
    parsed.replacement = one_character(step, "replacement");
    parsed.prepend_scheme = prepend_scheme(step);
    parsed.split = flag(step, "split", true);
  } else if (type == "Digits") {
    parsed.kind = Kind::kDigits;
    parsed.individual_digits = flag(step, "individual_digits", false);
  } else if (type == "Punctuation") {
    parsed.kind = Kind::kPunctuation;
    parsed.behavior = behavior(step);
  } else if (type == "Whitespace") {
    parsed.kind = Kind::kWhitespace;
  } else if (type == "WhitespaceSplit") {
    parsed.kind = Kind::kWhitespaceSplit;
  } else {
    refuse("unknown pre-tokenizer " + type);
  }
  return parsed;
}

DecoderDescription decoder(const Json& step) {
  using Kind = DecoderDescription::Kind;
  if (!step.is_object()) refuse("a step must be an object");
  const std::string type = text(step, "type");
  // Starts as ByteLevel with no text, kAlways and zero counts. ByteLevel, ByteFallback and Fuse
  // read nothing further from the step.
  DecoderDescription parsed{Kind::kByteLevel, {}, PrependScheme::kAlways, 0, 0, {}};
  if (type == "ByteLevel") return parsed;
  if (type == "ByteFallback") return parsed.kind = Kind::kByteFallback, parsed;
  if (type == "Fuse") return parsed.kind = Kind::kFuse, parsed;
  if (type == "Metaspace") {
    parsed.kind = Kind::kMetaspace;
    parsed.text = one_character(step, "replacement");
    parsed.prepend_scheme = prepend_scheme(step);
    return parsed;
  }
  if (type == "Strip") {
    parsed.kind = Kind::kStrip;
    parsed.text = one_character(step, "content");
    // start and stop are both required, each a count no larger than 1 << 30.
    parsed.start = count(step, "start");
    parsed.stop = count(step, "stop");
    return parsed;
  }
  if (type == "Replace") {
    parsed.kind = Kind::kReplace;
    parsed.pattern = pattern(step);
    parsed.text = text(step, "content");
    return parsed;
  }
  refuse("unknown decoder " + type);
}

AddedTokenDescription added_token(const Json& entry) {
  if (!entry.is_object()) refuse("an added token must be an object");
  AddedTokenDescription parsed;
  parsed.content = text(entry, "content");
  // text() lets "" through, so empty content is refused here.
  if (parsed.content.empty()) refuse("an added token is empty");
  const Json& id = member(entry, "id");
  // The id must be an unsigned integer no larger than INT32_MAX (2147483647) before the cast to
  // TokenId; a negative or fractional id is refused.
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) {
    refuse("an added token's id must be in 0..2**31-1");
  }
  parsed.id = static_cast<TokenId>(id.get<std::uint64_t>());
  parsed.special = flag(entry, "special", false);
  parsed.lstrip = flag(entry, "lstrip", false);
  parsed.rstrip = flag(entry, "rstrip", false);
  parsed.single_word = flag(entry, "single_word", false);
  // normalized alone defaults to true; special, lstrip, rstrip and single_word default to false.
  parsed.normalized = flag(entry, "normalized", true);
  return parsed;
}

}  // namespace

PipelineSteps parse_pipeline_steps(std::string_view description) {
  Json root;
  try {
    // A parse error from nlohmann::json becomes invalid_argument, with its message after "not
    // JSON: ".
    root = Json::parse(description.begin(), description.end());
  } catch (const Json::exception& error) {
    refuse(std::string("not JSON: ") + error.what());
  }
  if (!root.is_object()) refuse("not an object");
  PipelineSteps steps_out;
  const Json& model = member(root, "model");
  if (!model.is_object()) refuse("\"model\" must be an object");
  // The four model flags are optional and default to false.
  steps_out.model.byte_level = flag(model, "byte_level", false);
  steps_out.model.ignore_merges = flag(model, "ignore_merges", false);
  steps_out.model.byte_fallback = flag(model, "byte_fallback", false);
  steps_out.model.fuse_unk = flag(model, "fuse_unk", false);
  const auto unk = model.find("unk_token");
  // unk_token is optional. When absent or null it keeps the description's default; any other value
  // must be a valid UTF-8 string.
  if (unk != model.end() && !unk->is_null()) steps_out.model.unk_token = text(model, "unk_token");
  try {
    // invalid_argument from refuse passes through this catch unchanged; only nlohmann::json
    // exceptions raised while reading the steps are converted. All four keys are required, and
    // they are read as normalizers, pre_tokenizers, decoders, added_tokens.
    for (const Json& step : steps(root, "normalizers")) steps_out.normalizers.push_back(normalizer(step));
    for (const Json& step : steps(root, "pre_tokenizers")) steps_out.pre_tokenizers.push_back(pre_tokenizer(step));
    const Json& decoders = member(root, "decoders");
    // "decoders" must be present but may be null, which leaves decoders as nullopt. An empty list
    // instead gives an engaged, empty vector.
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
