// The four Unicode normalization forms, as HuggingFace's NFC, NFD, NFKC and
// NFKD normalizers apply them: with Unicode 9.0's data (normalization_data.h),
// so that characters assigned since then pass unchanged, with combining
// class 0, as they do there.
//   NFD "é" (U+00E9) => "e\u0301"      NFKC "ﬁ" => "fi"      NFC "e\u0301" => "é"
#pragma once

#include <string>
#include <string_view>

namespace quillex {

enum class NormalizationForm { kNfc, kNfd, kNfkc, kNfkd };

// Whether `text` is already in `form` by the quick test: every character
// stays as it is wherever it stands. Most text passes, and costs one table
// load a character (none for ASCII).
bool is_quickly_normalized(std::string_view text, NormalizationForm form);

// `text` (valid UTF-8) in `form`.
std::string normalize_unicode(std::string_view text, NormalizationForm form);

}  // namespace quillex
