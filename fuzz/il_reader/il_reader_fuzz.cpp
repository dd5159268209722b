// The IL reader over arbitrary token streams. Input: one option byte (bit 0
// inlines calls, bit 1 records literals, bit 2 drops them, bits 3-4 the table
// family), then little-endian tokens (leading word, version token,
// instructions). Every run ends with the program read or a failure status;
// never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translation_table.h"

namespace {

using namespace orv::sc;

// Keeps one run short; the reader's own budget is far larger.
constexpr uint32_t kFuzzDecodeBudget = 200000;

// Reads every word the translator could reach through the reader's queries.
uint32_t Touch(ILReader& reader) {
  uint32_t sum = reader.CurrentOpcode();
  for (uint32_t i = 0; i < ILReader::kGroupEntries; ++i) {
    if (const uint32_t* g = reader.SourceGroup(i)) sum += *g;
    if (const uint32_t* g = reader.DestinationGroup(i)) sum += *g;
  }
  for (uint32_t i = 0; i < reader.TokenIndex() && i < ILReader::kBufferWords; ++i) sum += *reader.TokenAt(i);
  for (uint32_t i = 0; i < reader.TrailingCount(); ++i)
    if (const uint32_t* p = reader.TrailingDataPointer(i)) sum += *p;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint32_t> words((size - 1) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);

  testing::TrackingClient client;
  testing::TestParts parts;
  Compiler compiler(client.Callbacks(), 0, 0, parts);
  const uint32_t family = (options >> 3 & 3) % kIlTableFamilyCount;
  InstallIlTranslationTable(static_cast<IlTableFamily>(family), *compiler.chip);
  testing::SetOption(&compiler, Option::InlineCalls, options & 1);
  testing::SetOption(&compiler, Option::RecordLiteralDefinitions, options & 2);
  testing::SetOption(&compiler, Option::Unnamed0, options & 4);
  volatile uint32_t sink = 0;
  compiler.RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), &compiler);
    reader.SetDecodeBudget(kFuzzDecodeBudget);
    while (reader.NextInstruction()) sink = sink + Touch(reader);
  });
  compiler.Cleanup(true);
  return 0;
}
