// The flat output form: its size, the symbols it writes and their bindings.
#include "gl/backend/kivo/flat_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "analysis/os/memory.h"
#include "gl/backend/kivo/kivo_records.h"

namespace orv::backend::kivo {
namespace {

// Copies the bytes out instead of casting the pointer, because the one-byte marker in front leaves
// the words of the flat form at odd offsets such as 1 and 5.
uint32_t At(const uint8_t* p, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

// Owns the block that the writer returned and frees it when the test scope ends, also when a
// failed ASSERT returns early. A copy would free the same block twice, so keep each Flat a single
// local.
struct Flat {
  ContainerImage image;
  ~Flat() { os::MemFree(1, image.data); }
};

// The record is all zero, so a nonzero word in the fixed part must have been put there by the
// writer. The 0x5A fill makes the first code byte recognisable in the result.
StageOutputImage VertexOutput(uint32_t code) {
  StageOutputImage o;
  o.record.assign(kVertexOutputBytes, 0);
  o.code.assign(code, 0x5A);
  return o;
}

TEST(FlatOutput, VertexWithoutSymbolsIsHeadFixedPartAndCode) {
  const StageOutputImage o = VertexOutput(24);
  FlatOutputSource s;
  s.output = &o;
  Flat f{WriteVertexFlatOutput(s)};
  ASSERT_NE(f.image.data, nullptr);
  // The head is the marker byte and a four-byte total size, which counts the head too: 5 + 808 +
  // 24 = 837.
  EXPECT_EQ(f.image.size, 5u + 808u + 24u);
  EXPECT_EQ(f.image.data[0], kFlatVertexMarker);
  EXPECT_EQ(At(f.image.data, 1), f.image.size);
  // The code size is the last word of the 808-byte fixed part, at bytes 804 to 807, and the code
  // starts right after it.
  EXPECT_EQ(At(f.image.data, 5 + 804), 24u);
  EXPECT_EQ(f.image.data[5 + 808], 0x5A);
}

TEST(FlatOutput, VertexSymbols) {
  const StageOutputImage o = VertexOutput(4);
  BeiSymbolRecord attribute, hidden;
  attribute.symbolClass = 3;  // class 1
  attribute.stageSlots[0].binding = 5;
  attribute.strings[0] = "p";
  hidden.symbolClass = 80;  // class 3
  hidden.stageSlots[0].binding = 1;
  hidden.strings[0] = "h";
  const BeiSymbolRecord symbols[] = {attribute, hidden};
  // A symbol is written with the position of its binding in this map, not with the binding itself:
  // 5 is found at position 2. Binding 1 of "h" does not occur here.
  const int32_t slotMap[] = {0, 9, 5};
  FlatOutputSource s;
  s.output = &o;
  s.symbols = symbols;
  s.slotMap = slotMap;
  Flat f{WriteVertexFlatOutput(s)};
  ASSERT_NE(f.image.data, nullptr);
  const uint32_t list = 5 + 808 + 4;
  // An entry is the name with its terminator, two bytes for "p", and then 16 bytes of words, so
  // the size is 817 + 2 + 16 = 835.
  ASSERT_EQ(f.image.size, list + 2 + 16);  // only "p"
  EXPECT_STREQ(reinterpret_cast<const char*>(f.image.data + list), "p");
  EXPECT_EQ(At(f.image.data, list + 2), 1u);      // class
  EXPECT_EQ(At(f.image.data, list + 2 + 8), 2u);  // binding 5 sits at position 2
  EXPECT_EQ(At(f.image.data, 5 + 792), 1u);       // one class-1 symbol used
}

TEST(FlatOutput, FragmentNeedsItsRecordAndSkipsUnboundSymbols) {
  StageOutputImage o;
  o.record.assign(kFragmentOutputBytes, 0);
  o.code.assign(8, 1);
  FlatOutputSource s;
  s.output = &o;
  EXPECT_EQ(WriteFragmentFlatOutput(s).data, nullptr);  // no hardware record: no output
  std::vector<uint8_t> record(kFragmentHeaderBytes + 8, 0);
  // Word 384 of the hardware record becomes the first word of the fragment's fixed part, which the
  // last check reads at offset 5.
  record[384 * 4] = 0x42;
  BeiSymbolRecord unbound;
  unbound.symbolClass = 0;
  // The fragment case sets stage slot 2, where the vertex case above uses slot 0. With -1 there
  // the symbol adds nothing, and the size stays 5 + 684 + 8 = 697.
  unbound.stageSlots[2].binding = -1;
  s.hwRecord = record;
  s.symbols = std::span<const BeiSymbolRecord>(&unbound, 1);
  Flat f{WriteFragmentFlatOutput(s)};
  ASSERT_NE(f.image.data, nullptr);
  EXPECT_EQ(f.image.data[0], kFlatFragmentMarker);
  EXPECT_EQ(f.image.size, 5u + 684u + 8u);
  EXPECT_EQ(At(f.image.data, 5), 0x42u);
}

TEST(FlatOutput, SymbolClasses) {
  const struct {
    int32_t symbolClass;
    int32_t flat;
  } rows[] = {{0, 0}, {3, 1}, {8, 3}, {40, 1}, {66, 2}, {71, 1}, {72, 2}, {0x100, 0}, {25, 1}, {99, 3}};
  for (const auto& r : rows) EXPECT_EQ(FlatSymbolClass(r.symbolClass), r.flat) << r.symbolClass;
}

}  // namespace
}  // namespace orv::backend::kivo
