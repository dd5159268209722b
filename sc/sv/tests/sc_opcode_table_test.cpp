// The opcode table against a second reading of its range tables, the
// factories' ids, and the table's client blocks at compiler creation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {
namespace {

// "0-21, 27-63" -> every number in the ranges.
std::vector<uint32_t> Ranges(const char* text) {
  std::vector<uint32_t> out;
  const char* p = text;
  // Each pass reads one number or one a-b pair, then skips the commas and spaces after it. The
  // text must hold nothing else: strtoul moves past digits only, so a stray letter would leave p
  // in place and the loop would not end.
  while (*p) {
    char* end = nullptr;
    const unsigned long a = std::strtoul(p, &end, 10);
    // A lone number is a range of one. "22-26" gives a = 22, stops at the dash and reads b = 26;
    // "127" finds no dash, keeps b = a and adds just 127.
    unsigned long b = a;
    p = end;
    if (*p == '-') b = std::strtoul(p + 1, &end, 10), p = end;
    for (unsigned long n = a; n <= b; ++n) out.push_back(static_cast<uint32_t>(n));
    while (*p == ',' || *p == ' ') ++p;
  }
  return out;
}

// One class with its opcodes as text in the syntax Ranges reads. The pointer refers to a string
// literal, so nothing is owned or released.
struct ClassRange {
  SCClass cls;
  const char* opcodes;
};
struct TypeRange {
  // Rows are filled by position, so this order matters: source size, destination type, destination
  // size, source type. The v_cmp_i32 row 4, 3, 8, 2 reads four source bytes of type 2 and writes
  // eight bytes of type 3. The types are plain ints, compared with the enums after a cast.
  int srcSize, dstType, dstSize, srcType;
  const char* opcodes;
};

// The class of each opcode, read from its ranges.
std::vector<SCClass> ExpectedClasses() {
  static const ClassRange kRanges[] = {
      {SCClass::DataShareAtomic, "0-21, 27-63, 74-82, 91-100"},
      {SCClass::DataShareGlobalWaveSync, "22-26"},
      {SCClass::DataShareLoad, "64-73"},
      {SCClass::DataShareStore, "83-90"},
      {SCClass::ImageSample, "127, 131-170"},
      {SCClass::ImageGather4, "115-126"},
      {SCClass::ImageLoad, "129-130"},
      {SCClass::ImageStore, "171"},
      {SCClass::ImageAtomic, "101-114"},
      {SCClass::ImageMisc, "128"},
      {SCClass::UbufLoad, "206-216"},
      {SCClass::UbufStore, "217-225"},
      {SCClass::UbufAtomic, "172-205"},
      {SCClass::TbufLoad, "372-375"},
      {SCClass::TbufStore, "376-379"},
      {SCClass::InternalCF, "226-227, 229, 232-243, 253-254, 256, 258"},
      {SCClass::InternalOp0, "244, 255, 257"},
      {SCClass::InternalOp1, "228, 247"},
      {SCClass::InternalOpn, "248-249, 252"},
      {SCClass::InternalMisc, "231, 245-246, 326"},
      {SCClass::Export, "230"},
      {SCClass::OperandTable, "250"},
      {SCClass::ScalarOp1, "263, 266, 270-273, 284-287, 289-290, 300-301, 309-317, 333-334, 338, 342-344, 347, 350-352, 358-359, 364-365, 368, 371"},
      {SCClass::ScalarOp1CF, "294-295, 353, 355, 362"},
      {SCClass::ScalarOpk, "318, 357"},
      {SCClass::ScalarOp2, "259-262, 264-265, 267-268, 274-279, 306-307, 319-324, 327-332, 335-337, 340-341, 345-346, 348-349, 360-361, 366-367, 369-370"},
      {SCClass::ScalarOpc, "280-283, 302-305"},
      {SCClass::ScalarOpp, "269, 288, 292-293, 296-299, 308"},
      {SCClass::ScalarOppMisc, "339, 354, 356, 363"},
      {SCClass::ScalarMem, "291, 325"},
      {SCClass::VectorOp1, "395-396, 414, 419-434, 436, 439-441, 448-452, 455-460, 466-467, 503-506, 523, 526-531, 533-538, 543-545, 553"},
      {SCClass::VectorOp2, "381, 383, 386-388, 390, 394, 437-438, 463, 468-469, 471-472, 474-477, 485, 487-491, 498, 500-502, 511, 514, 516-518, 521, 524, 548-551, 555"},
      {SCClass::VectorOp3, "384-385, 391-393, 415-418, 435, 442-443, 453-454, 465, 478-484, 492-497, 508-510, 525, 539-542"},
      {SCClass::VectorOp3WithTwoOperands, "382, 389, 464, 470, 473, 486, 499, 512-513, 515, 519-520, 552"},
      {SCClass::VectorVMovB64, "507"},
      {SCClass::VectorOp2Cndmask, "413"},
      {SCClass::VectorOp2CarryIn, "380, 546-547"},
      {SCClass::VectorOp2Readlane, "532"},
      {SCClass::VectorOp2Writelane, "554"},
      {SCClass::VectorOp3ReadsVcc, "444-445"},
      {SCClass::VectorOp3WritesBool, "446-447"},
      {SCClass::VectorOpc, "397-412"},
      {SCClass::VectorInterp, "461-462"},
      {SCClass::None, "251, 522"},
  };
  // The None filled in here is not trusted as an answer: opcodes without a factory (251 and 522)
  // are listed in a range of their own, so a forgotten opcode still shows up in the count below.
  std::vector<SCClass> out(kSCOpcodeCount, SCClass::None);
  std::vector<int> seen(kSCOpcodeCount, 0);
  for (const ClassRange& r : kRanges) {
    for (uint32_t op : Ranges(r.opcodes)) {
      // at() throws for a number past the end of the table, so a mistyped range stops the test
      // instead of writing outside the vector.
      out.at(op) = r.cls;
      ++seen.at(op);
    }
  }
  // The ranges must split the opcodes exactly: a gap leaves a count of 0, an overlap gives 2 or
  // more. A new opcode therefore has to be added to one range, and to one only.
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) EXPECT_EQ(seen[op], 1) << op;
  return out;
}

// Source size, destination type, destination size, source type; 4, 0, 4, 0
// for opcodes no range names.
std::vector<TypeRange> ExpectedTypes() {
  static const TypeRange kRanges[] = {
      {8, 0, 8, 0, "5, 7, 10, 12, 14, 16, 56, 58, 61, 63, 84, 86, 89, 92, 94, 96, 98, 100, 175, 177, 179, 187, 189, 199, 205, 245-246, 262, 265, 279, 285, 287, 290, 301, 307, 317, 320, 322, 330, 332, 334, 337, 341, 344, 346, 349, 352-353, 355, 362, 365, 367, 370, 470, 473, 507"},
      {4, 1, 4, 1, "31, 35, 43, 47, 180, 182, 184, 381, 396, 414-418, 442, 444, 446, 448, 452-453, 455, 459, 461-463, 466-467, 474-478, 480, 482, 485, 488, 492, 495, 498, 501, 510-511, 518, 526, 528, 530, 533-534, 536, 538, 543-544, 548, 550, 553"},
      {4, 4, 4, 4, "0, 2, 18, 20, 27, 29, 39, 41, 51, 53, 74, 76, 78, 80, 200, 202, 259, 276, 305, 324, 328, 360, 380, 392, 450, 484, 489, 494, 497, 502, 509, 515, 520, 541, 546-547"},
      {4, 2, 4, 2, "33, 37, 45, 49, 178, 186, 192, 194, 260, 267, 274, 304, 313, 323, 327, 335, 361, 383, 387-388, 391, 449, 483, 487, 493, 496, 500, 513, 519, 549, 551"},
      {8, 1, 8, 1, "32, 36, 44, 48, 181, 183, 185, 382, 443, 445, 447, 454, 456, 460, 464, 486, 499, 512, 527, 529, 535, 537, 545, 552"},
      {8, 4, 8, 4, "1, 3, 19, 21, 28, 30, 40, 42, 52, 54, 75, 77, 79, 81, 201, 203, 227, 254, 277, 508, 525"},
      {8, 2, 8, 2, "34, 38, 46, 50, 173, 191, 193, 195, 197, 268, 275, 389"},
      {8, 3, 8, 3, "226, 229, 232-233, 263, 266, 338, 342, 347, 350, 368, 371"},
      {4, 0, 8, 0, "64, 66, 69, 207, 210, 373"},
      {8, 0, 4, 0, "219, 222, 281, 283, 294, 377"},
      {4, 0, 16, 0, "65, 67, 208, 212, 375"},
      {4, 2, 4, 0, "270, 272, 309, 311, 314"},
      {8, 2, 4, 0, "271, 273, 310, 312, 315"},
      {4, 1, 4, 4, "423-427"},
      {4, 3, 8, 1, "397, 399, 405, 407"},
      {8, 3, 8, 1, "398, 400, 406, 408"},
      {4, 2, 4, 1, "431-432, 439, 457"},
      {1, 0, 1, 0, "71, 73, 90"},
      {16, 0, 4, 0, "220, 224, 379"},
      {4, 4, 4, 0, "390, 490-491"},
      {1, 4, 1, 4, "465, 539, 542"},
      {3, 2, 4, 2, "479, 514, 517"},
      {3, 4, 4, 4, "481, 516, 521"},
      {4, 0, 12, 0, "211, 374"},
      {4, 0, 1, 0, "213, 215"},
      {4, 0, 2, 0, "214, 216"},
      {12, 0, 4, 0, "223, 378"},
      {4, 0, 4, 2, "238, 302"},
      {4, 0, 4, 4, "240, 303"},
      {8, 0, 4, 3, "242-243"},
      {4, 3, 8, 2, "401, 409"},
      {8, 3, 8, 2, "402, 410"},
      {4, 3, 8, 4, "403, 411"},
      {8, 3, 8, 4, "404, 412"},
      {4, 1, 2, 1, "419, 438"},
      {8, 1, 4, 1, "421, 441"},
      {8, 2, 4, 1, "433, 458"},
      {4, 2, 2, 1, "436-437"},
      {4, 2, 2, 0, "70"},
      {4, 4, 2, 0, "72"},
      {2, 0, 2, 0, "87"},
      {1, 0, 4, 0, "217"},
      {2, 0, 4, 0, "225"},
      {4, 1, 16, 1, "230"},
      {4, 0, 4, 1, "236"},
      {8, 0, 4, 1, "237"},
      {8, 0, 4, 2, "239"},
      {8, 0, 4, 4, "241"},
      {8, 2, 4, 2, "316"},
      {2, 2, 4, 2, "358"},
      {1, 2, 4, 2, "359"},
      {2, 1, 4, 1, "420"},
      {4, 1, 4, 2, "422"},
      {4, 1, 8, 1, "428"},
      {4, 1, 8, 2, "429"},
      {4, 1, 8, 4, "430"},
      {1, 1, 4, 2, "434"},
  };
  std::vector<TypeRange> out(kSCOpcodeCount, TypeRange{4, 0, 4, 0, nullptr});
  for (const TypeRange& r : kRanges) {
    // The whole row is copied over the default. Nothing counts repeats here, unlike in
    // ExpectedClasses, so an opcode listed in two rows takes the later one.
    for (uint32_t op : Ranges(r.opcodes)) out.at(op) = r;
  }
  return out;
}

// The encoding follows from the opcode number alone. The first three tests are upper bounds that
// lean on the earlier returns, so their order matters: 100 gives 54, 101 falls through to 60, 172
// to 56, and 226 passes all three and ends at 0.
int ExpectedEncoding(uint32_t op) {
  if (op <= 100) return 54;
  if (op <= 171) return 60;
  if (op <= 225) return 56;
  if (op == 230) return 62;
  // These are the two ScalarMem opcodes. They lie apart among the scalar opcodes, so they are
  // named one by one rather than by a bound.
  if (op == 291 || op == 325) return 24;
  if (op >= 372 && op <= 379) return 58;
  return 0;
}

// Walks the built table by opcode number and compares every entry with the lists written out here.
// An opcode added or renumbered shifts these numbers, so the class, type, encoding and set lists
// must be changed together.
TEST(SCOpcodeTable, RowsMatchTheRangeTables) {
  SvFixture f;
  const std::vector<SCClass> classes = ExpectedClasses();
  const std::vector<TypeRange> types = ExpectedTypes();
  // Maps an opcode to its scalar counterpart. Several opcodes may share one, as 519 and 520 both
  // map to 335; an opcode missing from the map must hold sc_op_unknown.
  const std::map<uint32_t, uint32_t> twins = {{383, 260}, {386, 264}, {388, 267}, {394, 278}, {469, 319}, {472, 321},
                                              {487, 323}, {489, 324}, {500, 327}, {502, 328}, {519, 335}, {520, 335},
                                              {523, 343}, {524, 348}, {551, 361}, {555, 369}};
  const std::set<uint32_t> commutative = {260, 264, 265, 323, 324, 327, 328, 335, 336, 337, 340, 341, 348, 349,
                                          366, 367, 369, 370, 380, 381, 382, 383, 386, 487, 489, 500, 502, 511,
                                          512, 513, 514, 515, 516, 517, 518, 519, 520, 521, 524, 555};
  // Opcodes whose hwOpcode must be -1. This is independent of the encoding: 291 and 325 are listed
  // here and still carry encoding 24.
  const std::vector<uint32_t> pseudo = Ranges("226-229, 232-258, 291, 302-305, 325, 399-404, 407-412, 461, 507");
  const std::set<uint32_t> pseudoSet(pseudo.begin(), pseudo.end());
  // Not the same as the VectorOp2CarryIn class: 546 has that class but is absent here, while 383,
  // 446, 447, 549 and 551 have other classes and are present.
  const std::set<uint32_t> vccCarry = {380, 383, 446, 447, 547, 549, 551};
  const SCOpcodeTable* table = f.Table();
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) {
    const SCOpcodeInfo& e = table->entries[op];
    SCOPED_TRACE(e.mnemonic);
    EXPECT_EQ(e.compiler, f.C());
    EXPECT_EQ(OpNum(e.opcode), op);
    // The first check compares characters and the second compares addresses. Together they demand
    // equal text in separate storage, which the release count in CountingClient also depends on.
    EXPECT_STREQ(e.mnemonic, kSCOpcodeRows[op].mnemonic);
    EXPECT_NE(e.mnemonic, kSCOpcodeRows[op].mnemonic);  // the table's own copy
    EXPECT_EQ(kSCOpcodeRows[op].cls, classes[op]);
    // Both sides are bools, so this checks both directions: a None row must have no factory, and
    // any other row must have one.
    EXPECT_EQ(e.factory == nullptr, classes[op] == SCClass::None);
    EXPECT_EQ(static_cast<int>(e.encoding), ExpectedEncoding(op));
    EXPECT_EQ(e.srcSize, types[op].srcSize);
    EXPECT_EQ(static_cast<int>(e.dstType), types[op].dstType);
    EXPECT_EQ(e.dstSize, types[op].dstSize);
    EXPECT_EQ(static_cast<int>(e.srcType), types[op].srcType);
    const auto twin = twins.find(op);
    EXPECT_EQ(OpNum(e.scalarTwin), twin == twins.end() ? OpNum(SCOpcode::sc_op_unknown) : twin->second);
    // count() on a set gives 0 or 1, so the field must hold exactly 1 for a commutative opcode,
    // not just a nonzero value.
    EXPECT_EQ(e.commutative, commutative.count(op));
    EXPECT_EQ(e.hwOpcode == -1, pseudoSet.count(op) == 1);
    EXPECT_EQ(e.attributes, vccCarry.count(op) ? kSCAttrVccCarry : 0u);
  }
}

// Looks up chosen opcodes by name, tying enum names to table contents. It also pins exact hardware
// numbers, which the walk over all rows compares only with -1.
TEST(SCOpcodeTable, TellingEntries) {
  struct Row {
    SCOpcode op;
    const char* mnemonic;
    int hw, encoding;
    SCOpcode twin;
    int commutative, srcSize, dstType, dstSize, srcType;
  };
  using O = SCOpcode;
  const Row rows[] = {
      {O::exp, "exp", 0, 62, O::sc_op_unknown, 0, 4, 1, 16, 1},
      {O::fence, "fence", 10, 0, O::sc_op_unknown, 0, 4, 0, 4, 0},
      {O::merge, "merge", -1, 0, O::sc_op_unknown, 0, 4, 0, 4, 0},
      {O::s_endpgm, "s_endpgm", 1, 0, O::sc_op_unknown, 0, 4, 0, 4, 0},
      {O::s_mov_b64, "s_mov_b64", 4, 0, O::sc_op_unknown, 0, 8, 0, 8, 0},
      {O::v_cmp_i32, "v_cmp_i32", -1, 0, O::sc_op_unknown, 0, 4, 3, 8, 2},
      {O::v_mov_b64, "v_mov_b64", -1, 0, O::sc_op_unknown, 0, 8, 0, 8, 0},
      {O::v_nop, "v_nop", 0, 0, O::sc_op_unknown, 0, 4, 0, 4, 0},
      {O::v_add_i32, "v_add_i32", 37, 0, O::s_add_i32, 1, 4, 2, 4, 2},
      {O::v_sub_i32, "v_sub_i32", 38, 0, O::s_sub_i32, 0, 4, 2, 4, 2},
      // Same mnemonic, two encodings.
      {O::v_cvt_pknorm_i16_f32, "v_cvt_pknorm_i16_f32", 45, 0, O::sc_op_unknown, 0, 4, 2, 2, 1},
      {O::v_cvt_pknorm_i16_f32_vop2, "v_cvt_pknorm_i16_f32", 46, 0, O::sc_op_unknown, 0, 4, 2, 2, 1},
      // A float result of four bytes, as v_cvt_f32_f64.
      {O::v_cvt_u32_f64, "v_cvt_u32_f64", 21, 0, O::sc_op_unknown, 0, 8, 1, 4, 1},
      {O::v_xor_b32, "v_xor_b32", 29, 0, O::s_xor_b32, 1, 4, 0, 4, 0},
  };
  SvFixture f;
  for (const Row& r : rows) {
    const SCOpcodeInfo& e = f.Table()->Entry(r.op);
    SCOPED_TRACE(r.mnemonic);
    EXPECT_STREQ(e.mnemonic, r.mnemonic);
    EXPECT_EQ(e.hwOpcode, r.hw);
    EXPECT_EQ(static_cast<int>(e.encoding), r.encoding);
    EXPECT_EQ(e.scalarTwin, r.twin);
    EXPECT_EQ(e.commutative, r.commutative);
    EXPECT_EQ(e.srcSize, r.srcSize);
    EXPECT_EQ(static_cast<int>(e.dstType), r.dstType);
    EXPECT_EQ(e.dstSize, r.dstSize);
    EXPECT_EQ(static_cast<int>(e.srcType), r.srcType);
  }
  EXPECT_EQ(f.Table()->Entry(O::v_subbrev_u32).attributes, 0u);
  // A pair of close names with different attributes, so that the carry flag is not spread to both
  // by mistake.
  EXPECT_EQ(f.Table()->Entry(O::v_subb_u32).attributes, kSCAttrVccCarry);
}

TEST(SCOpcodeTable, MakeInstIdsAndFactories) {
  SvFixture f;
  // A known starting value makes the ids below exact: the two failed requests leave it at 40, then
  // the two adds take 40 and 41 and leave 42.
  f.compiler.scNextInstId = 40;
  // No factory: null, and no id is used.
  EXPECT_EQ(f.New(SCOpcode::sc_op_unknown), nullptr);
  EXPECT_EQ(f.New(SCOpcode::v_nop), nullptr);
  EXPECT_EQ(f.compiler.scNextInstId, 40);
  SCInst* a = f.New(SCOpcode::v_add_f32);
  SCInst* b = f.New(SCOpcode::v_add_f32);
  EXPECT_EQ(a->id, 40);
  EXPECT_EQ(b->id, 41);
  EXPECT_EQ(f.compiler.scNextInstId, 42);
  EXPECT_NE(dynamic_cast<SCInstOperandTable*>(f.New(SCOpcode::sc_opnd_table)), nullptr);
  // Every opcode with a factory makes an instruction of its row's class.
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) {
    SCInst* inst = f.Table()->MakeInstByNumber(f.compiler.arenas[kSCShaderArena], f.C(), op);
    EXPECT_EQ(inst == nullptr, kSCOpcodeRows[op].cls == SCClass::None) << op;
    if (inst) {
      EXPECT_EQ(inst->Class(), kSCOpcodeRows[op].cls) << op;
      // A fresh instruction belongs to no block and has no source index yet; -1 marks that, since
      // 0 could be a real index.
      EXPECT_EQ(inst->flags, 0u);
      EXPECT_EQ(inst->sourceIndex, -1);
      EXPECT_EQ(inst->block, nullptr);
    }
  }
  // A number outside the table fails the compile with the internal status.
  const int32_t before = f.compiler.scNextInstId;
  // 556 is the first number past the last opcode, 555, so it catches an off-by-one bound; the
  // other two lie far outside.
  for (uint32_t bad : {556u, 0xffffu, 0xffffffffu}) {
    EXPECT_EQ(f.compiler.RunArmed([&] { f.Table()->MakeInstByNumber(f.compiler.arenas[1], f.C(), bad); }),
              kStatusInternal);
  }
  // The refused numbers must not use up ids, so the failure has to come before an id is taken.
  EXPECT_EQ(f.compiler.scNextInstId, before);
}

// Counts what the client gets back: blocks holding a mnemonic copy and the
// entry array.
struct CountingClient : TrackingClient {
  // Swaps the callbacks in the inherited record. They are static and cast the user pointer
  // straight back to CountingClient, so the compiler must be created with the client itself as its
  // user argument.
  CountingClient() {
    record.alloc = &CountAlloc;
    record.release = &CountRelease;
  }
  static void* CountAlloc(void* user, std::size_t size) {
    auto* self = static_cast<CountingClient*>(user);
    ++self->calls;
    // calls is raised first, so failAt counts from 1 and 0 refuses nothing. Only the one matching
    // call fails: with failAt = 3, calls 1, 2 and 4 onward still get memory.
    if (self->failAt != 0 && self->calls == self->failAt) return nullptr;
    // A request for zero bytes still gets a one-byte block with its own address, while live keeps
    // the size that was asked for.
    void* p = std::calloc(1, size ? size : 1);
    self->live[p] = size;
    return p;
  }
  static int CountRelease(void* user, void* block) {
    auto* self = static_cast<CountingClient*>(user);
    auto it = self->live.find(block);
    if (it == self->live.end()) return 0;
    // The entry array is recognised by its exact byte size alone.
    if (it->second == kSCOpcodeCount * sizeof(SCOpcodeInfo)) ++self->tableBlocks;
    const auto* text = static_cast<const char*>(block);
    for (const SCOpcodeRow& row : kSCOpcodeRows) {
      // The size is compared first, so strcmp runs only on a block long enough for the name and
      // its terminator: "exp" needs exactly 4 bytes.
      if (it->second == std::strlen(row.mnemonic) + 1 && std::strcmp(text, row.mnemonic) == 0) {
        ++self->tableBlocks;
        // Two rows share the mnemonic v_cvt_pknorm_i16_f32. Without the break, each copy of that
        // name would be counted twice and the total would exceed 557.
        break;
      }
    }
    self->live.erase(it);
    std::free(block);
    return 0;
  }
  int tableBlocks = 0;
};

TEST(SCOpcodeTable, EveryCompilerBuildsAndReleasesTheTable) {
  for (uint32_t target : {1u, 7u, 10u, 13u}) {
    CountingClient client;
    client.record.target = target;
    SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
    ASSERT_NE(handle, nullptr) << target;
    const SCOpcodeTable* table = SCOpcodeTableOf(handle->compiler);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->entries, nullptr);
    EXPECT_STREQ(table->Entry(SCOpcode::v_add_i32).mnemonic, "v_add_i32");
    EXPECT_EQ(SCDestroyCompiler(handle), 0);
    // 556 mnemonic copies plus one entry array. The count is made on release, so it shows that the
    // blocks were both allocated and given back.
    EXPECT_EQ(client.tableBlocks, 557) << target;
    EXPECT_TRUE(client.live.empty()) << target;
  }
}

// A first run counts the allocations of a full creation; then creation is repeated once per
// allocation, with that one refused. Both use the same target, so that the count fits the repeated
// runs.
TEST(SCOpcodeTable, RefusedMemoryDuringCreationLeavesNothing) {
  CountingClient probe;
  probe.record.target = 7;
  SCHandle* handle = SCCreateCompiler(&probe.record, &probe, 0);
  ASSERT_NE(handle, nullptr);
  // Read before the compiler is destroyed, so that only calls made during creation are counted.
  const long allocations = probe.calls;
  SCDestroyCompiler(handle);
  // More than 557 calls means there is room for all the table's blocks and others besides, so the
  // loop cannot pass by covering too little.
  ASSERT_GT(allocations, 557);
  for (long k = 1; k <= allocations; ++k) {
    CountingClient client;
    client.record.target = 7;
    client.failAt = k;
    SCHandle* h = SCCreateCompiler(&client.record, &client, 0);
    // Creation may return null or a handle here, and either is accepted. A handle must be
    // destroyed first, since the check is that no block stays live in either case.
    if (h) SCDestroyCompiler(h);
    EXPECT_TRUE(client.live.empty()) << k;
  }
}

}  // namespace
}  // namespace orv::sc::testing
