/*
 * Replaces one compile record's contents with another's, using raw copies for the words and tables
 * and member assignment for the rest.
 */
#include "gl/backend/compile_record_copy.h"

#include <algorithm>
#include <cstring>

namespace orv::backend {

void AssignCompileRecord(ShaderCompileRecord& target, const ShaderCompileRecord& source) {
  if (&target == &source) return;
  std::memcpy(target.words, source.words, sizeof target.words);
  target.intTable = source.intTable;
  target.orderedSets[0] = source.orderedSets[0];
  target.orderedSets[1] = source.orderedSets[1];
  target.strings = source.strings;
  const std::uint32_t entries = source.tableEntryCount;
  for (std::uint32_t t = 0; t < ShaderCompileRecord::kTableCount; ++t) {
    // The old table must come from new[] or be null. The new one is value-initialised, so it is
    // still readable when the source has no table.
    delete[] target.tables[t];
    // Init never makes an empty table; neither does the copy.
    target.tables[t] = new CompileRecordEntry[std::max<std::uint32_t>(entries, 1)]();
    if (source.tables[t] && entries != 0)
      std::memcpy(target.tables[t], source.tables[t], sizeof(CompileRecordEntry) * entries);
  }
  target.tableEntryCount = entries;
}

void InitCompileRecordFrom(ShaderCompileRecord& target, const ShaderCompileRecord& source) {
  // Must come first: the assignment deletes the table pointers it finds in the target.
  target.Init();
  AssignCompileRecord(target, source);
}

}  // namespace orv::backend
