// The compressor's fixed phrase table: wordy English phrases and the short
// forms that replace them, in the order in which both directions apply them.
//
// Every form begins and ends with exactly one space, so a phrase is only
// recognised as whole words between spaces: " the app " never matches inside
// "the apple", and "by the way," (comma) is left alone. Forms are ASCII, so
// replacing them keeps valid UTF-8 valid.
//
// The order is behaviour, not presentation: " application development " must
// come before " the application ", otherwise "the application development
// kit" would lose "the application" first and become "the app development kit".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quillex {

struct PhrasePair {
  std::string_view long_form;
  std::string_view short_form;
};

// Sized by its entries: no other file spells out how many there are.
inline constexpr std::array kPhraseTable = {
    PhrasePair{" for your information ", " FYI "},
    PhrasePair{" as soon as possible ", " ASAP "},
    PhrasePair{" by the way ", " BTW "},
    PhrasePair{" with respect to ", " about "},
    PhrasePair{" in addition to ", " plus "},
    PhrasePair{" in addition, ", " also, "},
    PhrasePair{" please note that ", " note: "},
    PhrasePair{" thank you for ", " thanks for "},
    PhrasePair{" application development ", " app dev "},
    PhrasePair{" the application ", " the app "},
    PhrasePair{" software development ", " software dev "},
    PhrasePair{" the requirements ", " the reqs "},
    PhrasePair{" the reference ", " the ref "},
    PhrasePair{" the information ", " the info "},
    PhrasePair{" the library ", " the lib "},
    PhrasePair{" the libraries ", " the libs "},
    PhrasePair{" as well as ", " and "},
    PhrasePair{" in order to ", " to "},
    PhrasePair{" make sure that ", " ensure "},
    PhrasePair{" in the event that ", " if "},
    PhrasePair{" at this point in time ", " now "},
    PhrasePair{" due to the fact that ", " because "},
    PhrasePair{" a large number of ", " many "},
};

namespace phrase_table_detail {

// One space at each end and none doubled inside: the replace-all step relies
// on the boundary spaces, and the whitespace pass of compress never leaves two
// spaces in a row, so a form with a double space could never match. compress
// also relies on every short form being shorter than its long form.
constexpr bool is_spaced_form(std::string_view form) {
  if (form.size() < 3 || form.front() != ' ' || form.back() != ' ') return false;
  for (std::size_t i = 1; i < form.size(); ++i) {
    if (form[i] == ' ' && form[i - 1] == ' ') return false;
  }
  return true;
}

constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < kPhraseTable.size(); ++i) {
    if (!is_spaced_form(kPhraseTable[i].long_form) || !is_spaced_form(kPhraseTable[i].short_form)) {
      return false;
    }
    if (kPhraseTable[i].short_form.size() >= kPhraseTable[i].long_form.size()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kPhraseTable[i].short_form == kPhraseTable[j].short_form) return false;
    }
  }
  return true;
}

static_assert(table_is_well_formed(), "forms must be single-spaced and framed by spaces; short forms unique, shorter");

// Whether `form`, placed `offset` bytes after the start of `inserted` (a
// negative offset starts it before), overlaps an inner byte of `inserted` and
// agrees with it on every byte they share. The text around `inserted` can be
// anything, so this is exactly when such a match could occur.
constexpr bool can_overlap_inside(std::string_view inserted, std::string_view form, std::ptrdiff_t offset) {
  const auto inserted_size = static_cast<std::ptrdiff_t>(inserted.size());
  const auto form_end = offset + static_cast<std::ptrdiff_t>(form.size());
  const std::ptrdiff_t begin = offset > 0 ? offset : 0;
  const std::ptrdiff_t end = form_end < inserted_size ? form_end : inserted_size;
  if (begin >= inserted_size - 1 || end <= 1) return false;
  for (std::ptrdiff_t i = begin; i < end; ++i) {
    if (inserted[static_cast<std::size_t>(i)] != form[static_cast<std::size_t>(i - offset)]) return false;
  }
  return true;
}

constexpr bool later_short_form_can_overlap_inside(std::size_t entry) {
  const std::string_view inserted = kPhraseTable[entry].long_form;
  for (std::size_t later = entry + 1; later < kPhraseTable.size(); ++later) {
    const std::string_view form = kPhraseTable[later].short_form;
    const auto first_offset = 1 - static_cast<std::ptrdiff_t>(form.size());
    for (std::ptrdiff_t offset = first_offset; offset < static_cast<std::ptrdiff_t>(inserted.size()); ++offset) {
      if (can_overlap_inside(inserted, form, offset)) return true;
    }
  }
  return false;
}

constexpr std::array<bool, kPhraseTable.size()> make_guard_flags() {
  std::array<bool, kPhraseTable.size()> flags{};
  for (std::size_t entry = 0; entry < flags.size(); ++entry) flags[entry] = later_short_form_can_overlap_inside(entry);
  return flags;
}

}  // namespace phrase_table_detail

// Whether decompress must guard the inside of entry i's long form once it has
// inserted it: true exactly when some later short form could match across
// that inside. Guarding only these keeps the guard list short. For this table
// that is entry 0 (" thanks for " over the "for" of " for your information ")
// and entries 3 and 4 (" to " at the end of " with respect to ", " in addition to "),
// counting from 0; the assertion below keeps this sentence true.
inline constexpr std::array<bool, kPhraseTable.size()> kGuardInsideOfLongForm = phrase_table_detail::make_guard_flags();

namespace phrase_table_detail {

constexpr bool guards_exactly_entries_0_3_and_4() {
  for (std::size_t entry = 0; entry < kGuardInsideOfLongForm.size(); ++entry) {
    if (kGuardInsideOfLongForm[entry] != (entry == 0 || entry == 3 || entry == 4)) return false;
  }
  return true;
}

static_assert(guards_exactly_entries_0_3_and_4(), "update the guarded entries named above");

}  // namespace phrase_table_detail

}  // namespace quillex
