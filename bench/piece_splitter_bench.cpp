// Speed of the pre-tokenizer of the publishers' patterns: each hand-written
// scanner against PCRE2's JIT on the same pattern, in MB/s of text, on the
// benchmark corpora. Both cut the same pieces (fuzz/*_scanner_fuzzer.cpp);
// the loop only counts them, so the figures are the splitting alone.
//
//   cmake -S . -B build/bench -G Ninja -DQUILLEX_BENCH=ON -DQUILLEX_PYTHON_MODULE=OFF
//   cmake --build build/bench && build/bench/piece_splitter_bench ../shared/data/corpus/*.txt
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/split/piece_splitter.h"
#include "encoding/split/published_patterns.h"
#include "encoding/split/regex_splitter.h"

namespace {

constexpr int kRuns = 7;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The median over kRuns of the MB/s of splitting `text`, and the piece count.
template <class Splitter>
std::pair<double, std::size_t> speed(const Splitter& splitter, std::string_view text) {
  std::vector<double> rates;
  std::size_t count = 0;
  for (int run = 0; run < kRuns; ++run) {
    count = 0;
    const auto start = std::chrono::steady_clock::now();
    splitter.for_each_piece(text, [&](std::string_view piece) { count += !piece.empty(); });
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(text.size()) / 1e6 / seconds.count());
  }
  std::nth_element(rates.begin(), rates.begin() + kRuns / 2, rates.end());
  return {rates[kRuns / 2], count};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS.txt...\n", argv[0]);
    return 2;
  }
  namespace pp = quillex::published_patterns;
  const std::pair<const char*, std::string_view> patterns[] = {
      {"r50k", pp::kR50k}, {"cl100k", pp::kCl100k}, {"llama3", pp::kLlama3}, {"o200k", pp::kO200k}};
  std::printf("%-18s %-8s %12s %12s %8s %10s\n", "corpus", "pattern", "scanner MB/s", "PCRE2 MB/s", "ratio",
              "pieces");
  for (int i = 1; i < argc; ++i) {
    const std::string text = read_file(argv[i]);
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    for (const auto& [label, pattern] : patterns) {
      const auto [scanned, pieces] = speed(quillex::PieceSplitter(pattern), text);
      const auto [engine, engine_pieces] = speed(quillex::RegexSplitter(pattern), text);
      if (pieces != engine_pieces) {
        std::fprintf(stderr, "%s %s: %zu pieces scanned, %zu by PCRE2\n", name.c_str(), label, pieces,
                     engine_pieces);
        return 1;
      }
      std::printf("%-18s %-8s %12.0f %12.0f %7.1fx %10zu\n", name.c_str(), label, scanned, engine,
                  scanned / engine, pieces);
    }
  }
  return 0;
}
