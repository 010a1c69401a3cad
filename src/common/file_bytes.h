// Reading a whole vocabulary file and walking it line by line.
//
// The loaders read files in text mode: a CR directly before an LF ends the
// line with it; a CR anywhere else is an ordinary byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillex {

// The file's bytes, or nullopt when it cannot be opened. A read error part way
// (for instance EISDIR on a directory) ends the content there, as an end of
// file would, instead of failing the load.
std::optional<std::string> read_file_bytes(const std::string& path);

// Calls on_line(std::string_view line) for each line, LF and a CR before it
// removed. A last line without LF is a line; a final LF starts no new line.
template <class OnLine>
void for_each_text_line(std::string_view content, OnLine&& on_line) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = content.size();
    std::size_t line_end = end;
    if (has_lf && line_end > start && content[line_end - 1] == '\r') --line_end;
    on_line(content.substr(start, line_end - start));
    start = has_lf ? end + 1 : end;
  }
}

}  // namespace quillex
