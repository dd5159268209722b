/*
 * Checks the layer that prepares requests for the shader compiler and turns its results into
 * backend records. Most literal tests fill an Output by hand with usage masks, tables and lists,
 * pass it with the declared literals to CollectLiteralConstants, and inspect the constants,
 * scalars and loops that come back. Others drive the client callbacks directly, prune symbols
 * against register masks, or build a stage record and read it back as numbered words. The compiler
 * itself is not run, so each input is spelled out in its test.
 */
#include "gl/backend/hw_compiler_glue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>
#include <set>

#include "sc/core/stage_output_record.h"

namespace orv::backend {
namespace {

// Turns the four request words into bit numbers, so a mismatch is reported as the bits that
// differ. Bit 43, for example, is bit 11 of word 1.
std::set<uint32_t> BitsOf(const RequestWords& w) {
  std::set<uint32_t> bits;
  for (uint32_t n = 0; n < 128; ++n)
    if ((w[n / 32] >> (n % 32)) & 1u) bits.insert(n);
  return bits;
}

TEST(HwCompilerGlue, RequestBitsPerFamily) {
  BackendContext c;
  c.familyCode = 70;
  c.chipIndex = 0;
  EXPECT_EQ(BitsOf(RequestBitsFor(RequestFamily::kFragment, c)), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 8, 43, 46, 53}));
  EXPECT_EQ(BitsOf(RequestBitsFor(RequestFamily::kVertex, c)), (std::set<uint32_t>{0, 1, 2, 3, 4, 29, 33}));
  EXPECT_EQ(BitsOf(RequestBitsFor(RequestFamily::kGeometry, c)), (std::set<uint32_t>{0, 1, 2, 3, 4}));
  // The same context is changed in place, so this last check depends on all three fields. Compared
  // with family 70, the vertex request loses bit 33 and gains 41, 87, 89 and 93.
  c.familyCode = 110;
  c.chipIndex = 22;
  c.revision = 1;
  EXPECT_EQ(BitsOf(RequestBitsFor(RequestFamily::kVertex, c)), (std::set<uint32_t>{0, 1, 2, 3, 4, 29, 41, 87, 89, 93}));
}

TEST(HwCompilerGlue, ClientRecordCallbacks) {
  const sc::SCClientRecord r = MakeClientRecord(110, 3, 7);
  EXPECT_EQ(r.target, 11u);
  EXPECT_EQ(MakeClientRecord(70, 3, 7).target, 7u);
  EXPECT_EQ(r.clientWord, 2u);
  // Starting from a nonzero value shows that the query callback really writes its zero and does
  // not just return success.
  uint32_t v = 5;
  EXPECT_EQ(r.query(nullptr, 1, &v), 0);
  EXPECT_EQ(v, 0u);
  // The file callbacks do nothing: opening yields no handle even for a path that exists, and reads
  // and writes report zero bytes.
  EXPECT_EQ(r.fileOpen(nullptr, "/dev/null", 9), nullptr);
  EXPECT_EQ(r.fileWrite(nullptr, nullptr, "x", 1, 0), 0u);
  EXPECT_EQ(r.fileRead(nullptr, nullptr, &v, 4), 0u);
  EXPECT_EQ(r.fileClose(nullptr, nullptr), 0);
  void* out = nullptr;
  // The block comes back both as the return value and through the out pointer, and the two must
  // agree.
  void* block = r.allocWithHandle(nullptr, 16, &out);
  EXPECT_EQ(block, out);
  EXPECT_EQ(r.release(nullptr, block), 0);
  const std::string longPrefix(400, 'p');
  r.print(nullptr, longPrefix.c_str(), nullptr, nullptr);  // cut to the buffer, not written anywhere
}

// Released blocks are kept for reuse: a reused block is zero-filled again,
// blocks of other sizes and large ones are not mixed up, and every block
// keeps the alignment of the C heap.
TEST(HwCompilerGlue, ReleasedBlocksComeBackZeroFilled) {
  const sc::SCClientRecord r = MakeClientRecord(70, 3, 7);
  // Size 0 must still give a usable, releasable pointer. The largest size, one mebibyte, covers
  // the blocks treated as large.
  for (std::size_t size : {std::size_t{0}, std::size_t{24}, std::size_t{12264}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char*> blocks;
    // Three blocks are held at once, so the releases below leave several of the same size to
    // choose from.
    for (int i = 0; i < 3; ++i) {
      auto* b = static_cast<unsigned char*>(r.alloc(nullptr, size));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u);
      for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(b[k], 0) << k;
      // The fill leaves a pattern in the block, so a reused one that was not cleared fails the
      // zero check after the second allocation.
      std::memset(b, 0xAB, size);
      blocks.push_back(b);
    }
    for (unsigned char* b : blocks) EXPECT_EQ(r.release(nullptr, b), 0);
    void* handle = nullptr;
    auto* again = static_cast<unsigned char*>(r.allocWithHandle(nullptr, size, &handle));
    ASSERT_EQ(again, handle);
    for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(again[k], 0) << k;
    EXPECT_EQ(r.release(nullptr, again), 0);
  }
  EXPECT_EQ(r.release(nullptr, nullptr), 0);
}

// Owns the storage that out only points to. Copying an Output would leave the copy's pointers on
// the original's vectors, so the tests build one and use it in place.
struct Output {
  sc::SCCompileOutput out{};
  std::vector<sc::SCLiteralRow> tables[3];
  std::vector<sc::SCLiteralEntry> lists[3];
  Output() {
    for (int i = 0; i < 3; ++i) {
      tables[i].resize(256);
      lists[i].resize(256);
      out.tables[i] = tables[i].data();
      out.lists[i] = lists[i].data();
      out.tableCapacity[i] = out.listCapacity[i] = 256;
    }
  }
  // Marks a register as read in one of the two usage masks; register 12 sets bit 12 of word 0, and
  // register 40 would set bit 8 of word 1.
  void Use(int reg, bool second = false) {
    uint32_t* m = second ? out.bitSetB : out.bitSetA;
    m[reg / 32] |= 1u << (reg % 32);
  }
};

// Index and location start out equal; a test that needs them to differ changes the index
// afterwards.
LiteralDeclaration Decl(int32_t kind, int32_t reg, int32_t columns = 0, uint32_t loop = 0) {
  LiteralDeclaration d;
  d.kind = kind;
  d.index = d.location = reg;
  d.columnCount = columns;
  d.loopFlag = loop;
  d.value = {1, 2, 3, 4};
  return d;
}

TEST(HwCompilerGlue, LiteralGroupsFollowTheUsageMasks) {
  Output o;
  // The column counts 4, 3, 2, 1 tie registers 10 to 13 together, so one read of register 12 keeps
  // all four, including 13 after it. Register 20 stands alone and unread, so it is dropped. Four
  // constants of four components make the 16 scalars.
  o.Use(12, true);  // third register of the group at 10
  const std::vector<LiteralDeclaration> literals = {Decl(0, 10, 4), Decl(0, 11, 3), Decl(0, 12, 2), Decl(0, 13, 1),
                                                    Decl(0, 20, 0)};
  ConstantLists lists;
  CollectLiteralConstants(o.out, literals, {}, lists);
  ASSERT_EQ(lists.constants.size(), 4u);
  EXPECT_EQ(lists.constants[3].location, 13u);
  EXPECT_EQ(lists.constants[0].kind, 1u);
  EXPECT_EQ(lists.scalars.size(), 16u);

  ConstantLists forced;
  LiteralCollectOptions f;
  // Forcing ignores the masks, which brings register 20 back as the fifth constant.
  f.forced = true;
  CollectLiteralConstants(o.out, literals, f, forced);
  EXPECT_EQ(forced.constants.size(), 5u);
}

TEST(HwCompilerGlue, LiteralTablesAndPlacedLiterals) {
  Output o;
  o.out.tableCount[0] = 2;
  o.tables[0][0] = {7, {1, 2, 3, 4}};
  o.tables[0][1] = {0xffffffffu, {9, 9, 9, 9}};  // register -1: skipped
  o.out.tableCount[2] = 1;
  // A row of table 2 carries one value in its first word, and the collected constant repeats it in
  // all four components.
  o.tables[2][0] = {30, {5, 0, 0, 0}};
  // This literal is already placed at register 7 by table 0, so it adds no second constant. Its
  // loop flag still yields a loop record.
  const std::vector<LiteralDeclaration> literals = {Decl(2, 7, 0, 1)};
  ConstantLists lists;
  LiteralCollectOptions f;
  f.forced = true;
  CollectLiteralConstants(o.out, literals, f, lists);
  ASSERT_EQ(lists.constants.size(), 2u);  // table 0 entry, table 2 entry; the placed literal adds none
  EXPECT_EQ(lists.constants[1].value, (std::array<uint32_t, 4>{5, 5, 5, 5}));
  ASSERT_EQ(lists.loops.size(), 1u);
  EXPECT_EQ(lists.loops[0].location, 7u);
}

// Set-value entries of list 0 set constant registers; the compiler's own
// literals (negative numbers) name none and add no record.
TEST(HwCompilerGlue, SetValueEntriesOnlyForConstantRegisters) {
  Output o;
  o.out.listCount[0] = 3;
  // Writes the words of a list entry that matter here: register, component, kind and, in word 6,
  // the value.
  auto entry = [&](int i, uint32_t reg, uint32_t component, uint32_t value) {
    o.lists[0][i].words[0] = reg;
    o.lists[0][i].words[1] = component;
    o.lists[0][i].words[2] = 1;
    o.lists[0][i].words[6] = value;
  };
  // Read as signed numbers, 0xffffffff is -1 and 0xfffffff8 is -8, so only the entry for register
  // 12 sets a constant.
  entry(0, 0xffffffffu, 0, 0x3f000000u);
  entry(1, 12, 1, 0x40000000u);
  entry(2, 0xfffffff8u, 2, 0x3f800000u);
  ConstantLists lists;
  CollectLiteralConstants(o.out, {}, {}, lists);
  ASSERT_EQ(lists.constants.size(), 1u);
  EXPECT_EQ(lists.constants[0].location, 12u);
  EXPECT_EQ(lists.constants[0].value[1], 0x40000000u);
  EXPECT_EQ(lists.scalars.size(), 1u);
}

TEST(HwCompilerGlue, OutputCountsAreBoundedByCapacity) {
  Output o;
  // All rows are zeroed and so name register 0, yet each gives its own constant; the 256 is
  // therefore the capacity and not a count of distinct registers.
  o.out.tableCount[0] = 100000;  // more than the table holds
  o.out.listCount[1] = 0xffffffffu;
  o.out.listCapacity[1] = 3;
  // Four entries are filled but the capacity is 3, so a fourth loop record would show that the
  // capacity had been passed.
  for (uint32_t i = 0; i < 4; ++i) o.lists[1][i].words[0] = i;  // one loop register each
  ConstantLists lists;
  CollectLiteralConstants(o.out, {}, {}, lists);
  EXPECT_EQ(lists.constants.size(), 256u);
  EXPECT_EQ(lists.loops.size(), 3u);
}

// An integer loop constant arrives one component per entry; the entries of
// one register make one record, a count past a byte kept whole.
TEST(HwCompilerGlue, LoopListEntries) {
  struct Entry {
    uint32_t reg, component, kind, word3, word4, value;
  };
  // Register 4 is spread over entries with register 5 in between, so merging cannot rely on
  // neighbours. Records keep the order in which their registers first appear: 4, 5, 6.
  const Entry entries[] = {
      {4, 0, 0, 0, 0, 4095},        // trip count
      {5, 0, 25, 8, 9, 0},          // indexed: a record of its own
      {4, 1, 0, 0, 0, 2},           // first index
      {4, 2, 0, 0, 0, 0xffffffffu}, // index step -1
      {4, 7, 0, 0, 0, 99},          // no such component: ignored
      {6, 0, 0, 0, 0, 3},
  };
  Output o;
  o.out.listCount[1] = std::size(entries);
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    const Entry& e = entries[i];
    o.lists[1][i].words[0] = e.reg;
    o.lists[1][i].words[1] = e.component;
    o.lists[1][i].words[2] = e.kind;
    o.lists[1][i].words[3] = e.word3;
    o.lists[1][i].words[4] = e.word4;
    o.lists[1][i].words[6] = e.value;
  }
  ConstantLists lists;
  CollectLiteralConstants(o.out, {}, {}, lists);
  ASSERT_EQ(lists.loops.size(), 3u);
  const LoopConstantRecord& counted = lists.loops[0];
  EXPECT_EQ(counted.kind, 0u);
  EXPECT_EQ(counted.location, 4u);
  // Integers are stored as float bits, so the step 0xffffffff must be converted as signed -1 to
  // give 0xbf800000. The ignored component 7 leaves no trace of its 99.
  EXPECT_EQ(counted.value, (std::array<uint32_t, 4>{0x457ff000u, 0x40000000u, 0xbf800000u, 0}));  // 4095, 2, -1, 0
  EXPECT_EQ(lists.loops[1].kind, 1u);
  // For the indexed entry, word 4 becomes the index and word 3 the skipped count.
  EXPECT_EQ(lists.loops[1].index, 9u);
  EXPECT_EQ(lists.loops[1].skipped, 8u);
  EXPECT_EQ(lists.loops[2].location, 6u);
  EXPECT_EQ(lists.loops[2].value, (std::array<uint32_t, 4>{0x40400000u, 0, 0, 0}));
}

TEST(HwCompilerGlue, SetConstantValueAppendsOneOfEachThenUpdates) {
  ConstantLists lists;
  SetConstantValue(lists, 40, 2, 77);
  ASSERT_EQ(lists.constants.size(), 1u);
  ASSERT_EQ(lists.scalars.size(), 1u);
  // A new constant starts as 0, 0, 0, 1 before the component is set, so writing component 2 leaves
  // the 1 in w. The scalar list gets only the component that was written.
  EXPECT_EQ(lists.constants[0].value, (std::array<uint32_t, 4>{0, 0, 77, kOneFloatBits}));
  // The same register and component must be found again, since a second record would leave two
  // values for one place.
  SetConstantValue(lists, 40, 2, 78);
  EXPECT_EQ(lists.constants.size(), 1u);
  EXPECT_EQ(lists.scalars.size(), 1u);
  EXPECT_EQ(lists.scalars[0].value, 78u);
}

// Slot 2 is the column the pruning tests select with StageColumn::kFragment, so the register is
// stored there.
BeiSymbol Uniform(const char* name, int32_t type, int32_t reg, bool element = false, bool indexed = false) {
  BeiSymbol s;
  s.symbolClass = 0;
  s.dataType = type;
  s.arraySize = 1;
  s.name = name;
  s.elementFlag = element;
  s.indexedFlag = indexed;
  s.stageSlots[2].binding = reg;
  return s;
}

TEST(HwCompilerGlue, PruneKeepsElementsOfAnIndexedArrayAndDropsUnread) {
  uint32_t first[8] = {}, second[8] = {};
  // Only register 3 is marked as read. Because a[0] is indexed, a[2] at register 5 may be reached
  // through it, so it keeps its binding and takes over the indexed flag. An unread symbol stays in
  // the list with binding -1.
  first[0] = 1u << 3;  // a[0] at register 3
  std::vector<BeiSymbol> symbols = {Uniform("a[0]", 0, 3, true, true), Uniform("a[2]", 0, 5, true),
                                    Uniform("b", 0, 9), Uniform("far", 0, 4000)};
  PruneUnusedUniforms(symbols, StageColumn::kFragment, {first, second});
  EXPECT_EQ(symbols[0].stageSlots[2].binding, 3);
  EXPECT_EQ(symbols[1].stageSlots[2].binding, 5);
  EXPECT_EQ(symbols[1].indexedFlag, 1u);
  EXPECT_EQ(symbols[2].stageSlots[2].binding, -1);
  EXPECT_EQ(symbols[3].stageSlots[2].binding, -1);  // past the 256-bit mask: never read
}

TEST(HwCompilerGlue, PruneMatrixRangesByName) {
  uint32_t first[8] = {};
  // Bit 21 falls inside the first matrix, which starts at 20. The second entry named m has no bit
  // of its own at 24 but is kept because it shares the name; n has neither and loses its binding.
  first[0] = 1u << 21;  // inside the range that starts at 20
  std::vector<BeiSymbol> symbols = {Uniform("m", 27, 20), Uniform("m", 27, 24), Uniform("n", 27, 40)};
  // The second mask may be null, and the first then decides alone.
  PruneUnusedUniforms(symbols, StageColumn::kFragment, {first, nullptr});
  EXPECT_EQ(symbols[0].stageSlots[2].binding, 20);
  EXPECT_EQ(symbols[1].stageSlots[2].binding, 24);
  EXPECT_EQ(symbols[2].stageSlots[2].binding, -1);
}

}  // namespace
}  // namespace orv::backend

namespace orv::backend {
namespace {

TEST(HwCompilerGlue, FlatOutputAsksForBiasSymbols) {
  Output o;
  o.Use(3);
  LiteralDeclaration window = Decl(0, 3);
  // The index now equals windowBiasRegister while the location stays 3. The request must report
  // the location, which is where the value has to be placed.
  window.index = 40;
  const std::vector<LiteralDeclaration> literals = {window};
  LiteralCollectOptions options;
  options.forced = true;
  options.flatOutput = true;
  options.windowBiasRegister = 40;
  ConstantLists lists;
  std::vector<InternalConstantRequest> internal;
  CollectLiteralConstants(o.out, literals, options, lists, &internal);
  ASSERT_EQ(internal.size(), 1u);
  EXPECT_EQ(internal[0].code, 21);
  EXPECT_EQ(internal[0].location, 3);
  options.constantKind = true;
  // Clearing the lists makes constants[0] a result of the second call. With constantKind set and
  // no request list, the literal comes back as a constant of kind 2 indexed by its location.
  lists = {};
  CollectLiteralConstants(o.out, literals, options, lists, nullptr);
  EXPECT_EQ(lists.constants[0].kind, 2u);
  EXPECT_EQ(lists.constants[0].index, 3u);
}

// The record handed to the compiler reaches the stage classes in the client
// numbering: the stage block at its client offsets, the head's counts at
// theirs, and the code size in word 578 where the compiler keeps a depth.
TEST(HwCompilerGlue, CollectMapsTheStageRecordToClientWords) {
  StageOutputPtr out = NewStageOutput(sc::kPixelRecordSize);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->size, sc::kPixelRecordSize);
  auto* block = sc::StageBlockOf<sc::PixelStageBlock>(out.get());
  ASSERT_NE(block, nullptr);
  // The typed block and the byte view must start at the same address, or values set through one
  // would be read at the wrong offsets through the other.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(block), StageBlockBytes(*out, sc::kPixelRecordSize));
  block->common.d = 77;
  block->common.fetchClauseWord = 0x1234;
  block->exportCount = 2;
  // This is the last element of the record's final array, so finding it in the last image word
  // shows that the whole block was carried over.
  block->exportPairing[15] = 0xABCD;
  out->listCount[1] = 5;
  out->tableCapacity[2] = 256;
  out->occupancyFirstCount = 9;

  StageOutputImage image;
  EXPECT_FALSE(CollectCompiledStage(nullptr, out.get(), sc::kPixelRecordSize, image));  // no code: refused
  uint8_t code[16] = {1, 2, 3};
  out->code = code;
  out->codeBytes = sizeof code;
  ASSERT_TRUE(CollectCompiledStage(nullptr, out.get(), sc::kPixelRecordSize, image));
  // The code is a local array and does not belong to the record, so the pointer is cleared before
  // out is destroyed.
  out->code = nullptr;
  EXPECT_EQ(image.code, std::vector<uint8_t>(code, code + sizeof code));
  EXPECT_TRUE(image.copyCode.empty());
  ASSERT_EQ(image.record.size(), sc::kPixelRecordSize);
  EXPECT_EQ(image.Word(0), sc::kPixelRecordSize);
  EXPECT_EQ(image.Word(10), 9u);   // occupancy first count
  EXPECT_EQ(image.Word(25), 5u);   // int list count
  EXPECT_EQ(image.Word(32), 256u); // bool table capacity
  // The block's d was set to 77, and 16 is the length of the code array, so this shows that the
  // size replaces the stored value.
  EXPECT_EQ(image.Word(578), 16u); // the code size, not the depth
  EXPECT_EQ(image.Word(579), 0x1234u);
  // Byte offset 3316 is word 829, where exportCount must appear.
  EXPECT_EQ(image.Word(3316 / 4), 2u);
  EXPECT_EQ(image.Word(sc::kPixelRecordSize / 4 - 1), 0xABCDu);

  // Sizes without a stage block give the head alone; the image still has
  // the code-size word.
  StageOutputPtr head = NewStageOutput(0);
  EXPECT_EQ(StageBlockBytes(*head, 0), nullptr);
  head->code = code;
  head->codeBytes = 3;
  // The image from the first part is reused, so reading 3 below, and not 16, shows that the word
  // was written anew.
  ASSERT_TRUE(CollectCompiledStage(nullptr, head.get(), 0, image));
  head->code = nullptr;
  EXPECT_EQ(image.Word(578), 3u);
}

}  // namespace
}  // namespace orv::backend
