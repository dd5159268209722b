// The geometry copy shader as words: the exact program of the simplest
// case, ring offsets past the load's field, stream-out merging, stream
// blocks and their branches, and the embedded vertex record. Every program
// is read back with the test-only word decoder.
#include "sc/sv/copy_shader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sv_client_fixture.h"
#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::sc::testing {
namespace {

// s_endpgm with a zero immediate. Its OP field is bits 16 to 22, which here read 1, the value of
// kSoppEndProgram.
constexpr uint32_t kEndProgram = 0xbf810000u;
constexpr uint32_t kSoppEndProgram = 1;
constexpr uint32_t kSoppBranchScc0 = 4;
// SOPK keeps OP in bits 23 to 27 and the register in bits 16 to 22, so 0xb48a0000 decodes as OP 9
// on s10, an equality compare with a 16-bit immediate.
constexpr uint32_t kSopkCompareEqual = 9;
// Source operand code 128 is the inline integer 0, so an SOFFSET of 128 means no offset register,
// not register 128.
constexpr uint32_t kConstantZero = 128;

// One geometry output as the tests write it. {4, 3, 12, 0x2} is channel y of slot 4, with kind 3
// and value 12.
struct Record {
  int32_t slot;
  int32_t kind;
  int32_t value;
  uint32_t mask;
};

// The fields stand in the order of the five client words that StreamOutEntries writes. dwordOffset
// counts dwords, so 2 becomes byte offset 8 in the store.
struct StreamOut {
  uint32_t slot, dwordOffset, buffer, mask, stream;
};

// Outputs, stream-out entries and limits are set first, then Run compiles once and fills `record`,
// `code` and `status`. The fixture owns the buffers that the client input points at, so it has to
// outlive the run.
struct CopyFixture : SvClientFixture {
  SCShaderInfoGS* gs = static_cast<SCShaderInfoGS*>(MakeSCShaderInfo(C(), kSCStageGeometry));
  std::unique_ptr<ZelvanStageRecord<ZelvanGeometryBlock>> record =
      std::make_unique<ZelvanStageRecord<ZelvanGeometryBlock>>();
  // Two entries of four words each, which is the capacity of 2 set below. The 77 fill shows which
  // words the compiler leaves alone: entry 0 reads back as 24, 77, 0, 2.
  std::vector<uint32_t> copyInputs = std::vector<uint32_t>(8, 77);
  std::vector<uint32_t> code;
  int32_t status = -1;

  CopyFixture() {
    record->head.size = kZelvanGeometryRecordSize;
    input.copyInputRegisterEntries = copyInputs.data();
    input.copyInputRegisterCapacity = 2;
  }
  void Add(const Record& r) { gs->RecordInterface(r.slot, r.kind, r.value, 0, 0, 0, 0, 0, r.mask, 0); }
  // Writes straight into one stream's list instead of going through RecordInterface. The count is
  // advanced while picking the entry, and the entry is reset first so that nothing but the words
  // named here carries a value.
  void AddToStream(uint32_t stream, const Record& r) {
    IORecord& io = gs->streamOutputs[stream][gs->streamOutputCount[stream]++];
    io = IORecord{};
    io.words[kIORecordKind] = r.kind;
    io.words[kIORecordValue] = r.value;
    io.words[kIORecordSlot] = r.slot;
    io.words[kIORecordValid] = 1;
    io.words[kIORecordMask] = static_cast<int32_t>(r.mask);
  }
  // The entry count goes in word 49 and the entries follow from word 50, five words apiece, so
  // entry 1 starts at word 55. Bit 3 of word 22 is set along with them.
  void StreamOutEntries(const std::vector<StreamOut>& entries) {
    words[22] |= 0x8;
    words[49] = static_cast<uint32_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const StreamOut& e = entries[i];
      const uint32_t w[5] = {e.slot, e.dwordOffset, e.buffer, e.mask, e.stream};
      for (uint32_t k = 0; k < 5; ++k) words[50 + 5 * i + k] = w[k];
    }
  }
  // RunArmed turns a failure inside WriteOutput into the returned status. `code` is cleared first
  // and copied only on status 0, so a failed run leaves it empty. The record counts bytes, hence
  // the division: 36 bytes are nine words.
  int32_t Run() {
    status = C()->RunArmed([&] { gs->WriteOutput(&record->head); });
    code.clear();
    if (status == 0 && record->head.copyShaderCode) {
      const auto* w = reinterpret_cast<const uint32_t*>(record->head.copyShaderCode);
      code.assign(w, w + record->head.copyShaderCodeBytes / 4);
    }
    return status;
  }
  const ZelvanVertexBlock& V() const { return record->stage.copyRecord.vertex; }
  // `head` is addressed by byte offset, so the word is copied out with memcpy rather than read
  // through a cast pointer.
  uint32_t HeadWord(std::size_t offset) const {
    uint32_t w;
    std::memcpy(&w, record->stage.copyRecord.head + offset, 4);
    return w;
  }
};

// Every word belongs to an instruction, the program ends in s_endpgm,
// branches land on instruction starts, registers stay within the counts the
// record reports.
::testing::AssertionResult DecodesCleanly(const std::vector<uint32_t>& code, const ZelvanVertexBlock& v) {
  const std::vector<DecodedInst> insts = DecodeAll(code);
  // Only the last decoded entry is tested for Unknown, which relies on DecodeAll stopping at the
  // first word it cannot decode.
  if (insts.empty() || insts.back().format == DecodedFormat::Unknown)
    return ::testing::AssertionFailure() << "undecodable word at " << (insts.empty() ? 0 : insts.back().position);
  const DecodedInst& last = insts.back();
  // s_endpgm is one word long, so its position plus one must equal the program's length. That also
  // rules out stray words after it.
  if (last.format != DecodedFormat::Sopp || last["OP"] != kSoppEndProgram || last.position + 1 != code.size())
    return ::testing::AssertionFailure() << "does not end in s_endpgm";
  const uint32_t vectors = v.common.vectorRegisters;
  const uint32_t scalars = v.common.scalarRegisters;
  for (const DecodedInst& d : insts) {
    auto fail = [&](const char* what) {
      return ::testing::AssertionFailure() << what << " at word " << d.position;
    };
    switch (d.format) {
      case DecodedFormat::Sopp:
        // The distance counts words from the one after the branch: a branch at word 5 with SIMM16
        // 3 lands on word 9. Landing on the second word of a two-word instruction would run its
        // operands as code.
        if (d["OP"] == kSoppBranchScc0 && !IsInstructionStart(insts, d.position + 1 + d["SIMM16"],
                                                              static_cast<uint32_t>(code.size())))
          return fail("branch off an instruction start");
        break;
      case DecodedFormat::Exp: {
        const uint32_t target = d["TGT"];
        // Targets 12 to 15 are the position exports and 32 to 63 the parameter exports.
        if (!((target >= 12 && target <= 15) || (target >= 32 && target < 64))) return fail("export target");
        if (d["EN"] != 0xf) return fail("export channels");
        for (const char* src : {"VSRC0", "VSRC1", "VSRC2", "VSRC3"})
          if (d[src] >= vectors) return fail("export source");
        break;
      }
      case DecodedFormat::Mubuf:
      case DecodedFormat::Mtbuf:
        if (d["VDATA"] >= vectors || d["VADDR"] >= vectors) return fail("buffer vector register");
        // SRSRC counts in groups of four scalar registers. A field of 4 means s[16:19], so the
        // record must report at least 20 scalars.
        if (d["SRSRC"] * 4 + 3 >= scalars) return fail("buffer descriptor");
        if (d["SOFFSET"] != kConstantZero && d["SOFFSET"] >= scalars) return fail("buffer offset register");
        break;
      case DecodedFormat::Smrd:
        // The descriptor loads here fetch four dwords, so the last register written is SDST + 3.
        if (d["SDST"] + 3 >= scalars) return fail("descriptor load");
        break;
      case DecodedFormat::Vop1:
      case DecodedFormat::Vop2:
      case DecodedFormat::Vop3:
        if (d["VDST"] >= vectors) return fail("vector destination");
        break;
      // Compares in this program use the SOPK form for the stream id and the VOP3 form for the
      // lane mask, so the short VOPC and SOPC encodings would mean a wrong emission path.
      case DecodedFormat::Vopc:
      case DecodedFormat::Sopc:
        return fail("unexpected format");
      default:
        // The remaining formats do not all have a scalar destination, so the field is looked up
        // before it is read.
        if (d.fields.count("SDST") && d["SDST"] >= scalars) return fail("scalar destination");
        break;
    }
  }
  return ::testing::AssertionSuccess();
}

// The words of the program after the prologue of `prologueWords`.
std::vector<uint32_t> After(const std::vector<uint32_t>& code, std::size_t prologueWords) {
  // The program must be at least `prologueWords` long, so callers assert that Run succeeded before
  // they slice it.
  return std::vector<uint32_t>(code.begin() + static_cast<std::ptrdiff_t>(prologueWords), code.end());
}

TEST(CopyShader, NoOutputsAndOneRasterisedStream) {
  CopyFixture f;
  f.gs->streamOutStream = 0;
  ASSERT_EQ(f.Run(), 0);
  // In order: load the ring descriptor into s[12:15], shift v0 left by 2, wait, set v1 to 0,
  // export position 0 from v1 with the done bit, export parameter 0 from v1, end. With no outputs,
  // both exports still happen and carry zeros.
  EXPECT_EQ(f.code, (std::vector<uint32_t>{0xc0860120, 0x34000082, 0xbf8c0000, 0x7e020280, 0xf80008cf, 0x01010101,
                                           0xf800020f, 0x01010101, kEndProgram}));
  EXPECT_TRUE(DecodesCleanly(f.code, f.V()));
  // v0 and v1 are written although nothing is loaded.
  EXPECT_EQ(f.V().common.vectorRegisters, 2u);
  EXPECT_EQ(f.V().common.scalarRegisters, 16u);
  EXPECT_EQ(f.HeadWord(offsetof(SCCompileOutput, size)), kZelvanVertexRecordSize);
  EXPECT_EQ(f.HeadWord(offsetof(SCCompileOutput, codeBytes)), 36u);
  EXPECT_EQ(f.V().common.inputRegisterCount, 1u);
  EXPECT_EQ(f.copyInputs, (std::vector<uint32_t>{24, 77, 0, 2, 77, 77, 77, 77}));
  EXPECT_EQ(f.V().registerWord, 2u << 1);
  EXPECT_EQ(f.V().exportConfig, 0u);
  // The zero-filled parameter export above is not counted here.
  EXPECT_EQ(f.V().parameterExports, 0u);
  EXPECT_EQ(f.V().positionFormats, 4u);
  EXPECT_EQ(f.V().streamOutConfig, 0u);
  // Four bytes per slot up to the highest one used, and never less than one slot: slot 4 gives 20
  // in the rasterised test below.
  EXPECT_EQ(f.V().outputSlotBytes, 4u);
  EXPECT_EQ(f.V().outputEntryCount, 0u);
}

TEST(CopyShader, RingOffsetsPastTheLoadField) {
  // Channel x of each slot, nothing rasterised: the program after the
  // prologue is the loads and their offset updates, the loads' wait, the
  // batch's wait and the end.
  auto load = [](uint32_t offset, uint32_t vdata, uint32_t soffset) {
    // An MUBUF dword load from the descriptor in s[12:15], addressed by v0. The low 12 bits of the
    // first word are the immediate offset, so it reaches 4095 at the highest; the top byte of the
    // second word names the offset register.
    return std::vector<uint32_t>{0xe0305000u | offset, 0x00430000u | vdata << 8 | soffset << 24};
  };
  auto cat = [](std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    uint32_t maxVertices;
    std::vector<int32_t> slots;
    std::vector<uint32_t> expected;
  };
  // A slot's ring offset is slot * maxVertices * 256 bytes. Slot 3 at 4 vertices is 3072 and fits
  // the load's field. At 16 vertices slot 7 is 0x7000, which a signed 16-bit move into s4 can
  // hold, but slot 8 is 0x8000 and needs a literal unless s4 already holds 0x7000 and 0x1000 can
  // be added. From 0x4000 to 0xc000 the step is 0x8000, too big for the add, so the literal
  // returns.
  const Case cases[] = {
      {"within the field", 4, {0, 3}, cat({load(0, 2, kConstantZero), load(3072, 6, kConstantZero)})},
      {"16-bit move", 16, {0, 1}, cat({load(0, 2, kConstantZero), {0xb0041000}, load(0, 6, 4)})},
      {"literal without a base", 16, {8}, cat({{0xbe8403ff, 0x8000}, load(0, 2, 4)})},
      {"16-bit add", 16, {7, 8}, cat({{0xb0047000}, load(0, 2, 4), {0xb7841000}, load(0, 6, 4)})},
      {"literal past the add", 64, {1, 3}, cat({{0xb0044000}, load(0, 2, 4), {0xbe8403ff, 0xc000}, load(0, 6, 4)})},
      {"highest 32-bit offset", 1u << 19, {31}, cat({{0xbe8403ff, 0xf8000000}, load(0, 2, 4)})},
  };
  for (const Case& k : cases) {
    CopyFixture f;
    f.gs->maxOutputVertices = k.maxVertices;
    for (int32_t slot : k.slots) f.Add({slot, 2, 0, 1});
    ASSERT_EQ(f.Run(), 0) << k.name;
    std::vector<uint32_t> expected = k.expected;
    expected.insert(expected.end(), {0xbf8c0000, 0xbf8c0000, kEndProgram});
    // These three prologue words are the descriptor load, the shift of v0 and the wait.
    EXPECT_EQ(After(f.code, 3), expected) << k.name;
    EXPECT_TRUE(DecodesCleanly(f.code, f.V())) << k.name;
  }
  // One slot further the offset leaves 32 bits.
  CopyFixture f;
  // Each slot now spans 2^19 * 256 = 2^27 bytes, so slot 32 starts at exactly 2^32, while slot 31
  // in the table above still fits.
  f.gs->maxOutputVertices = 1u << 19;
  f.Add({32, 2, 0, 1});
  EXPECT_EQ(f.Run(), kStatusInternal);
  EXPECT_EQ(f.record->head.copyShaderCode, nullptr);
}

TEST(CopyShader, StreamOutStoresMergeConsecutiveComponents) {
  // Stores merge only when buffer, destination dwords and source registers all run on without a
  // break. x at dword 0 from v2 and y at dword 1 from v3 become one two-channel store, while x and
  // z do not, because z sits in v4.
  struct Case {
    const char* name;
    std::vector<StreamOut> entries;
    std::vector<uint32_t> stores;
  };
  // Buffer 0: descriptor s[16:19], offset register s6; address v1, data from v2.
  const Case cases[] = {
      {"x and y", {{0, 0, 0, 1, 0}, {0, 1, 0, 2, 0}}, {0xebdd6000, 0x06440201}},
      {"x and z", {{0, 0, 0, 1, 0}, {0, 1, 0, 4, 0}}, {0xeba46000, 0x06440201, 0xeba46004, 0x06440401}},
      {"x and yz", {{0, 0, 0, 1, 0}, {0, 1, 0, 6, 0}}, {0xebee6000, 0x06440201}},
      {"x then a gap", {{0, 0, 0, 1, 0}, {0, 2, 0, 2, 0}}, {0xeba46000, 0x06440201, 0xeba46008, 0x06440301}},
      {"another buffer's y", {{0, 0, 0, 1, 0}, {0, 1, 1, 2, 0}}, {0xeba46000, 0x06440201, 0xeba46004, 0x07450301}},
  };
  for (const Case& k : cases) {
    CopyFixture f;
    f.Add({0, 2, 0, 0xf});
    f.StreamOutEntries(k.entries);
    ASSERT_EQ(f.Run(), 0) << k.name;
    EXPECT_TRUE(DecodesCleanly(f.code, f.V())) << k.name;
    // After the loads and the wait: wait, and-saveexec, v1 = s5, the stores, or-saveexec.
    std::vector<uint32_t> tail(f.code.end() - static_cast<std::ptrdiff_t>(k.stores.size() + 3), f.code.end() - 3);
    EXPECT_EQ(tail, k.stores) << k.name;
    // s_or_saveexec on s[2:3] turns back on the lanes that the and-saveexec before the stores had
    // masked off.
    EXPECT_EQ(f.code[f.code.size() - 3], 0xbe822502u) << k.name;
  }
}

TEST(CopyShader, StreamOutRecordAndPrologue) {
  CopyFixture f;
  f.Add({0, 2, 0, 0x3});
  f.StreamOutEntries({{0, 0, 0, 3, 0}, {0, 0, 9, 1, 0}, {0, 0, 0, 0, 0}});  // buffer 9 and an empty mask are skipped
  ASSERT_EQ(f.Run(), 0);
  EXPECT_TRUE(DecodesCleanly(f.code, f.V()));
  // The second load fetches the buffer descriptor into s[16:19] through the address in s[2:3].
  // Then s6 is scaled to bytes, the stream id is taken from the top byte of s4 and a 7-bit count
  // from its bits 16 to 22. The last three instructions number the lanes in v1 and leave "lane
  // below count" in s[2:3]. That overwrites the table address, so the compare must come after the
  // load.
  const std::vector<uint32_t> prologue = {0xc0860120, 0x34000082, 0xc0880300, 0x8f068206, 0x900a9804,
                                          0x938bff04, 0x00070010, 0xd2460001, 0x000100c1, 0x480202c1,
                                          0xd1820002, 0x00001701, 0xbf8c0000};
  EXPECT_EQ(std::vector<uint32_t>(f.code.begin(), f.code.begin() + 13), prologue);
  EXPECT_EQ(f.V().common.inputRegisterCount, 2u);
  EXPECT_EQ(f.copyInputs, (std::vector<uint32_t>{24, 77, 0, 2, 22, 77, 2, 2}));
  EXPECT_EQ(f.V().common.scalarRegisters, 20u);
  EXPECT_EQ(f.V().common.vectorRegisters, 6u);
  // The field from bit 1 holds the user registers, two per input entry, so two entries give 4. Bit
  // 8 goes with the use of buffer 0.
  EXPECT_EQ(f.V().registerWord, 4u << 1 | 1u << 8 | 1u << 12);
  EXPECT_EQ(f.V().streamOutConfig, 1u | 1u << 6);  // no rasterised stream
  EXPECT_EQ(f.gs->streamBufferMasks[0], 1u);

  // The client's buffer holds one entry only.
  CopyFixture g;
  g.StreamOutEntries({{0, 0, 0, 1, 0}});
  // Stream-out needs a second input entry for the address in s[2:3], so one entry is too few.
  g.input.copyInputRegisterCapacity = 1;
  EXPECT_EQ(g.Run(), kStatusClientCapacity);

  // A byte offset past the store's 12-bit field.
  CopyFixture h;
  // The output gives the entry something to store. Dword offset 1024 is byte 4096, one past the
  // largest offset the field can hold.
  h.Add({0, 2, 0, 0x1});
  h.StreamOutEntries({{0, 1024, 0, 1, 0}});
  EXPECT_EQ(h.Run(), kStatusInternal);
}

TEST(CopyShader, RasterisedExportsAndTheirRecord) {
  CopyFixture f;
  f.gs->streamOutStream = 0;
  // The records are added out of slot order on purpose: registers follow the sorted slots, not the
  // order of the calls.
  f.Add({4, 3, 11, 0x1});  // parameter, exported with the next of its slot
  f.Add({4, 3, 12, 0x2});
  f.Add({2, 7, 0, 0x3});   // clip vector
  f.Add({1, 1, 0, 0x2});   // point size, channel y
  f.Add({0, 0, 0, 0xf});   // position
  ASSERT_EQ(f.Run(), 0);
  EXPECT_TRUE(DecodesCleanly(f.code, f.V()));
  // Slots in batch order 0, 1, 2, 4: registers v2, v6, v10, v14.
  std::vector<std::pair<uint32_t, uint32_t>> exports;
  for (const DecodedInst& d : DecodeAll(f.code))
    if (d.format == DecodedFormat::Exp) exports.emplace_back(f.code[d.position], f.code[d.position + 1]);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0xf80000df, 0x03030107},  // misc vector: point size v7, v1, none, none
      {0xf80000cf, 0x05040302},  // position
      {0xf80008ef, 0x0d0c0b0a},  // clip vector after the misc vector, done
      {0xf800020f, 0x01010b0a},  // its parameter 0
      {0xf800021f, 0x01010f0e},  // parameter 1: slot 4's x and y
  };
  EXPECT_EQ(exports, expected);
  EXPECT_EQ(f.V().exportConfig, 0x3u | 1u << 21 | 1u << 22);
  EXPECT_EQ(f.V().parameterExports, 2u);
  // One hex digit per position export, 4 for each of the three made here.
  EXPECT_EQ(f.V().positionFormats, 4u | 0x40 | 0x400);
  ASSERT_EQ(f.V().outputEntryCount, 2u);
  EXPECT_EQ(f.V().outputs[0], 7u);
  // An output word holds the kind in the low byte, the value from bit 8 and the parameter index
  // from bit 16. The two records of slot 4 share parameter 1, and the later value, 12, is the one
  // kept.
  EXPECT_EQ(f.V().outputs[1], 3u | 12u << 8 | 1u << 16);
  EXPECT_EQ(f.V().outputSlotBytes, 20u);  // the geometry shader's slot 4
  // v0 and v1 plus four registers for each of the four slots loaded.
  EXPECT_EQ(f.V().common.vectorRegisters, 18u);
}

TEST(CopyShader, EachStreamBlockIsSkippedByTheOtherStreams) {
  CopyFixture f;
  f.gs->multiStream = 1;
  // Bits 0 and 2, so blocks are expected for streams 0 and 2 and none for stream 1.
  f.gs->streamMask = 0x5;
  f.gs->streamOutStream = 0;
  f.gs->maxOutputVertices = 16;  // slot 1 lies past the load's field
  f.AddToStream(0, {0, 0, 0, 0xf});
  f.AddToStream(0, {1, 2, 0, 0x1});
  f.AddToStream(2, {1, 2, 0, 0x1});
  ASSERT_EQ(f.Run(), 0);
  EXPECT_TRUE(DecodesCleanly(f.code, f.V()));
  // Without stream-out there is a single input pair in s[0:1], so the word with the stream id
  // arrives in s2 instead of s4.
  EXPECT_EQ(f.code[2], 0x900a9802u);  // stream id from s2
  const std::vector<DecodedInst> insts = DecodeAll(f.code);
  std::vector<uint32_t> streams;
  for (std::size_t i = 0; i + 1 < insts.size(); ++i) {
    const DecodedInst& d = insts[i];
    // Each block opens with a compare of s10 against its stream number, followed at once by a
    // branch on SCC 0 that skips the block when they differ.
    if (d.format != DecodedFormat::Sopk || d["OP"] != kSopkCompareEqual) continue;
    streams.push_back(d["SIMM16"]);
    const DecodedInst& branch = insts[i + 1];
    ASSERT_EQ(branch.format, DecodedFormat::Sopp);
    ASSERT_EQ(branch["OP"], kSoppBranchScc0);
    // The skip ends where the next stream's compare or the end begins.
    const uint32_t target = branch.position + 1 + branch["SIMM16"];
    ASSERT_LT(target, f.code.size());
    const bool nextBlock = f.code[target] == kEndProgram || (f.code[target] & 0xffff0000u) == 0xb48a0000u;
    EXPECT_TRUE(nextBlock) << target;
    // Within the block the ring offset register is set before it is used.
    bool set = false;
    for (uint32_t w = branch.position + 1; w < target; ++w) {
      // The first pattern moves 0x1000, slot 1's offset, into s4; the second finds MUBUF loads
      // that use s4 as offset register. Each block needs its own move, because one placed in
      // another stream's block is skipped with it.
      if (f.code[w] == 0xb0041000u) set = true;
      if ((f.code[w] & 0xfc000000u) == 0xe0000000u && (f.code[w + 1] >> 24) == 4) {
        EXPECT_TRUE(set) << w;
      }
    }
  }
  EXPECT_EQ(streams, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(f.V().registerWord, 2u << 1 | 1u << 12);
  // Only stream 0 is rasterised: one position export, done.
  uint32_t positions = 0;
  // An export without the done bit adds 100, so a sum of 1 proves both that there is a single
  // position export and that it is marked done.
  for (const DecodedInst& d : insts)
    if (d.format == DecodedFormat::Exp && d["TGT"] == 12) positions += d["DONE"] ? 1 : 100;
  EXPECT_EQ(positions, 1u);
}

TEST(CopyShader, ABranchPastSixteenBitsFails) {
  SvClientFixture f;
  auto* gs = static_cast<SCShaderInfoGS*>(MakeSCShaderInfo(f.C(), kSCStageGeometry));
  // The temporary arena has to exist before the word vector is allocated from it.
  f.C()->EnsureTempArena();
  ArenaVector* words = ArenaVectorNew(f.C()->tempArena);
  SCCopyVSGen gen(f.C(), gs, words);
  const uint32_t branch = gen.EmitWord(0xbf840000u);
  // The distance is counted from the word after the branch, so the number of filler words is the
  // distance itself.
  for (uint32_t i = 0; i < 0xffff; ++i) gen.EmitWord(0xbf8c0000u);
  EXPECT_EQ(f.C()->RunArmed([&] { gen.CloseBranch(branch); }), 0);
  EXPECT_EQ(gen.Word(branch), 0xbf84ffffu);
  gen.EmitWord(0xbf8c0000u);
  EXPECT_EQ(f.C()->RunArmed([&] { gen.CloseBranch(branch); }), kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing
