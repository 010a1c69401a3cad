// A BpeModel's tables written to and read from a compiled entry.
#include <utility>

#include "bpe/bpe_model.h"
#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

// Writes the eight tables in a fixed order that load reads back table by table, so adding,
// removing or moving a table means changing both methods the same way, or each reader gets another
// table's bytes.
void BpeModel::save(EntryWriter& out) const {
  symbols.save(out);
  token_to_id.save(out);
  id_to_token.save(out);
  merge_ranks.save(out);
  junctions.save(out);
  whole_tokens.save(out);
  backtracking.save(out);
  tokens_merged_otherwise.save(out);
}

// The symbol count from the first table sizes the three tables read by it; in.finish() runs only
// after all eight reads, and the model keeps its share of entry for as long as it lives.
BpeModel BpeModel::load(EntryReader& in, std::shared_ptr<const void> entry) {
  BpeModel model;
  model.symbols = SymbolTable::load(in);
  const std::size_t symbol_count = model.symbols.size();
  model.token_to_id = TokenIds::load(in, symbol_count);
  model.id_to_token = IdSymbols::load(in, symbol_count);
  model.merge_ranks = PairRanks::load(in);
  model.junctions = ByteJunctions::load(in);
  model.whole_tokens = WholeTokens::load(in);
  model.backtracking = BacktrackingMerge::load(in, symbol_count);
  model.tokens_merged_otherwise = WholeTokens::load(in);
  in.finish();
  model.entry_ = std::move(entry);
  return model;
}

}  // namespace quillex
