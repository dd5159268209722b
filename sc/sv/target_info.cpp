/*
 * Answers the back end's questions about the chip and the client's limits, and makes the back-end
 * passes. A factory picks the target object by generation index and builds it in the shader arena;
 * the constructor fills a compare table whose mnemonics point into one table shared by the whole
 * process. Limit queries read the client words again on each call. The vector limit and the
 * scheduler budgets also look at the compiler's current stage information, so their answers depend
 * on when they are asked.
 */
#include "sc/sv/target_info.h"

#include <array>
#include <cstdio>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/scalar_client_words.h"
#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/wave_cfg_gen.h"

namespace orv::sc {

namespace {

constexpr int32_t kOndrelGenerationIndex = 10;
constexpr int32_t kFaskelGenerationIndex = 12;
constexpr uint32_t kWaveLanes = 64;
constexpr uint32_t kWavesPerDivisor = 4;
constexpr uint32_t kSchedulerVectorCap = 128;

struct CompareGroup {
  const char* prefix;
  const char* type;
};
// Eight float groups of 16, then eight integer groups of which the first 8
// entries are filled.
constexpr CompareGroup kFloatGroups[8] = {{"v_cmp", "f32"},  {"v_cmpx", "f32"},  {"v_cmp", "f64"},
                                          {"v_cmpx", "f64"}, {"v_cmps", "f32"},  {"v_cmpsx", "f32"},
                                          {"v_cmps", "f64"}, {"v_cmpsx", "f64"}};
constexpr CompareGroup kIntGroups[8] = {{"v_cmp", "i32"}, {"v_cmpx", "i32"}, {"v_cmp", "i64"}, {"v_cmpx", "i64"},
                                        {"v_cmp", "u32"}, {"v_cmpx", "u32"}, {"v_cmp", "u64"}, {"v_cmpx", "u64"}};
// The position in this array is the low four bits of the opcode: v_cmpx_lt_f32 is group 1,
// condition 1, so 1 * 16 + 1 = 17.
constexpr const char* kFloatConditions[16] = {"f", "lt", "eq", "le", "gt", "lg", "ge", "o",
                                              "u", "nge", "nlg", "ngt", "nle", "neq", "nlt", "tru"};
constexpr const char* kIntConditions[8] = {"f", "lt", "eq", "le", "gt", "ne", "ge", "t"};
// The condition that computes the same with the operands exchanged.
constexpr int8_t kFloatSwap[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// Less-than trades with greater-than (1 and 4) and less-equal with greater-equal (3 and 6); the
// symmetric conditions map to themselves.
constexpr int8_t kIntSwap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint32_t kGroupSize = 16;
// Integer opcodes follow the 8 * 16 float ones: v_cmp_ne_i64 is 128 + 2 * 16 + 5 = 165.
constexpr uint32_t kIntGroupBase = 128;
constexpr uint32_t kMnemonicBytes = 24;

using MnemonicTable = std::array<std::array<char, kMnemonicBytes>, kVopcEntries>;

// Built on first use and kept for the life of the process, because every target object's compare
// table stores pointers into it. The longest names, such as v_cmpsx_nge_f64, take 15 characters
// and a terminator, so 24 bytes hold them without truncation.
const MnemonicTable& Mnemonics() {
  static const MnemonicTable table = [] {
    MnemonicTable t{};
    for (uint32_t g = 0; g < 8; ++g) {
      for (uint32_t k = 0; k < kGroupSize; ++k)
        std::snprintf(t[g * kGroupSize + k].data(), kMnemonicBytes, "%s_%s_%s", kFloatGroups[g].prefix,
                      kFloatConditions[k], kFloatGroups[g].type);
      for (uint32_t k = 0; k < 8; ++k)
        std::snprintf(t[kIntGroupBase + g * kGroupSize + k].data(), kMnemonicBytes, "%s_%s_%s",
                      kIntGroups[g].prefix, kIntConditions[k], kIntGroups[g].type);
    }
    return t;
  }();
  return table;
}

constexpr int32_t kNone = -1;
struct CompareRow {
  SCOpcode opcode;
  // Indexed by the instruction's compare condition, whose order differs from the hardware's: eq is
  // index 1 here but offset 2 in an opcode group. kNone marks a condition the opcode cannot
  // express.
  int32_t byCondition[kCompareConditionCount];
};
// Hardware compare opcode by compare condition (f, eq, neq, gt, ge, lt, le,
// lg, ngt, nge, nlt, nle, nlg). The scalar rows have no not-equal.
constexpr CompareRow kCompareRows[] = {
    {SCOpcode::v_cmp_f32, {0, 2, 13, 4, 6, 1, 3, 5, 11, 9, 14, 12, 10}},
    {SCOpcode::v_cmpx_f32, {16, 18, 29, 20, 22, 17, 19, 21, 27, 25, 30, 28, 26}},
    {SCOpcode::v_cmp_f64, {32, 34, 45, 36, 38, 33, 35, 37, 43, 41, 46, 44, 42}},
    {SCOpcode::v_cmpx_f64, {48, 50, 61, 52, 54, 49, 51, 53, 59, 57, 62, 60, 58}},
    {SCOpcode::v_cmp_i32, {128, 130, 133, 132, 134, 129, 131, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmpx_i32, {144, 146, 149, 148, 150, 145, 147, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmp_i64, {160, 162, 165, 164, 166, 161, 163, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmpx_i64, {176, 178, 181, 180, 182, 177, 179, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmp_u32, {192, 194, 197, 196, 198, 193, 195, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmpx_u32, {208, 210, 213, 212, 214, 209, 211, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmp_u64, {224, 226, 229, 228, 230, 225, 227, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::v_cmpx_u64, {240, 242, 245, 244, 246, 241, 243, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::s_cmp_i32, {kNone, 0, kNone, 2, 3, 4, 5, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::s_cmpsel_i32, {kNone, 0, kNone, 2, 3, 4, 5, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::s_cmp_u32, {kNone, 6, kNone, 8, 9, 10, 11, kNone, kNone, kNone, kNone, kNone, kNone}},
    {SCOpcode::s_cmpsel_u32, {kNone, 6, kNone, 8, 9, 10, 11, kNone, kNone, kNone, kNone, kNone, kNone}},
};

// Class compares have one opcode whatever the condition.
struct ClassCompareRow {
  SCOpcode opcode;
  // These four values are entry 8 of an integer group (136 = 128 + 8), a slot the constructor
  // leaves at its defaults, so VopcEntry has no mnemonic for them.
  int32_t hardwareOpcode;
};
constexpr ClassCompareRow kClassCompares[] = {{SCOpcode::v_cmp_class_f32, 136},
                                              {SCOpcode::v_cmpx_class_f32, 152},
                                              {SCOpcode::v_cmp_class_f64, 168},
                                              {SCOpcode::v_cmpx_class_f64, 184}};

}  // namespace

SCOndrelInfo::SCOndrelInfo(Compiler* c) : compiler(c) {
  const MnemonicTable& names = Mnemonics();
  for (uint32_t g = 0; g < 8; ++g) {
    for (uint32_t k = 0; k < kGroupSize; ++k) {
      const uint32_t op = g * kGroupSize + k;
      // The exchange stays inside the group, so prefix and type are kept: opcode 17
      // (v_cmpx_lt_f32) gets 16 + 4 = 20 (v_cmpx_gt_f32).
      compareTable[op] = {static_cast<int16_t>(op), static_cast<int16_t>(g * kGroupSize + kFloatSwap[k]),
                          names[op].data()};
    }
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t op = kIntGroupBase + g * kGroupSize + k;
      compareTable[op] = {static_cast<int16_t>(op),
                          static_cast<int16_t>(kIntGroupBase + g * kGroupSize + kIntSwap[k]), names[op].data()};
    }
  }
}

uint32_t SCOndrelInfo::GetClientLimit0() const { return ReadScalarClientWord(compiler, ScalarClientWord::kLimit0); }
uint32_t SCOndrelInfo::GetClientLimit1() const { return ReadScalarClientWord(compiler, ScalarClientWord::kLimit1); }
uint32_t SCOndrelInfo::GetClientLimit25() const {
  return ReadScalarClientWord(compiler, ScalarClientWord::kLimit25);
}
uint32_t SCOndrelInfo::GetScalarRegisterLimit() const {
  return ReadScalarClientWord(compiler, ScalarClientWord::kScalarRegisters);
}
uint32_t SCOndrelInfo::GetInputRegisterLimit() const {
  return ReadScalarClientWord(compiler, ScalarClientWord::kInputRegisters);
}

uint32_t SCOndrelInfo::GetVectorRegisterLimit() const {
  const uint32_t file = ReadScalarClientWord(compiler, ScalarClientWord::kVectorRegisters);
  const SCShaderInfo* info = compiler ? compiler->scShaderInfo : nullptr;
  // The downcast below is valid only for the compute stage; other stages, and a compile without
  // stage information, get the whole file.
  if (!info || !info->IsCS()) return file;
  const auto* cs = static_cast<const SCShaderInfoCS*>(info);
  // Client sizes are any words: the product is taken wide.
  uint64_t threads = cs->threadGroupSize[0];
  // A zero second or third size counts as 1. A zero first size leaves no threads and returns the
  // whole file before the division.
  if (cs->threadGroupSize[1] != 0) threads *= cs->threadGroupSize[1];
  if (cs->threadGroupSize[2] != 0) threads *= cs->threadGroupSize[2];
  if (threads == 0) return file;
  // Both divisions round up: an 8 x 8 x 8 group has 512 threads, so 8 waves and a divisor of 2,
  // and a file of 256 gives 128. Up to 256 threads the divisor is 1.
  const uint64_t waves = (threads + kWaveLanes - 1) / kWaveLanes;
  const uint64_t divisor = (waves + kWavesPerDivisor - 1) / kWavesPerDivisor;
  return static_cast<uint32_t>(file / divisor);
}

const VopcTableEntry* SCOndrelInfo::VopcEntry(int32_t opcode) const {
  // An undefined opcode inside the range still gets a non-null entry, so a caller has to look at
  // its fields as well as the pointer.
  if (opcode < 0 || opcode >= static_cast<int32_t>(kVopcEntries)) return nullptr;
  return &compareTable[opcode];
}

int32_t SCOndrelInfo::VopcOpcode(const SCInst* inst) const {
  if (!inst) return kNone;
  const int32_t condition = inst->GetCondition();
  // Guards the index into byCondition. It runs before both tables, so even a class compare, whose
  // opcode does not depend on the condition, needs one from 0 to 12.
  if (condition < 0 || condition >= kCompareConditionCount) return kNone;
  // v_cmp_i32 with condition 2 (neq) gives 133, while s_cmp_i32 with the same condition gives -1:
  // a real compare can also answer -1.
  for (const CompareRow& row : kCompareRows)
    if (row.opcode == inst->opcode) return row.byCondition[condition];
  for (const ClassCompareRow& row : kClassCompares)
    if (row.opcode == inst->opcode) return row.hardwareOpcode;
  return kNone;
}

void SCOndrelInfo::SchedulerBudgets(uint32_t* scalar, uint32_t* vector) const {
  const SCShaderInfo* info = compiler ? compiler->scShaderInfo : nullptr;
  const uint32_t clientVector = info ? info->GetClientVectorBudget() : 0;
  const uint32_t clientScalar = info ? info->GetClientScalarBudget() : 0;
  // A client that sets just one of the two gets the target limits for both. Client values are
  // taken as they are, without the vector cap below.
  if (clientVector > 0 && clientScalar > 0) {
    *scalar = clientScalar;
    *vector = clientVector;
    return;
  }
  *scalar = GetScalarRegisterLimit();
  // For a compute shader this is already the share left after the division by waves. A limit of
  // 256 becomes 128, one of 84 stays 84.
  const uint32_t v = GetVectorRegisterLimit();
  *vector = v < kSchedulerVectorCap ? v : kSchedulerVectorCap;
}

SCTargetInfo* MakeSCTargetInfo(Compiler* c, int32_t generationIndex) {
  Arena* arena = c->arenas[kSCShaderArena];
  if (generationIndex == kOndrelGenerationIndex) return ArenaMake<SCOndrelInfo>(arena, c);
  // Shares the constructor, compare table and limits of SCOndrelInfo; what differs is the chip
  // variant, 2 instead of 1.
  if (generationIndex == kFaskelGenerationIndex) return ArenaMake<SCFaskelInfo>(arena, c);
  c->Fail(kStatusUnknownTarget, static_cast<uint32_t>(generationIndex));
}

SCAssembler* SCOndrelInfo::NewAssembler() {
  // Comes from the arena that holds this object, so unlike the passes below it needs no ensure
  // call first.
  return ArenaMake<SCAssembler>(compiler->arenas[kSCShaderArena], compiler);
}

// The wave passes live in the pass arena, made right before they run.
static Arena* PassArenaOf(Compiler* compiler) {
  // Has to run before the pointer is read, so the factories go through this helper instead of
  // using tempArena directly.
  compiler->EnsureTempArena();
  return compiler->tempArena;
}

SCWaveCFGen* SCOndrelInfo::NewWaveCFGen() { return ArenaMake<SCWaveCFGen>(PassArenaOf(compiler), compiler); }

SCCleanCFExec* SCOndrelInfo::NewCleanCFExec() {
  return ArenaMake<SCCleanCFExec>(PassArenaOf(compiler), compiler);
}

SCHandleLargeBranch* SCOndrelInfo::NewHandleLargeBranch() {
  return ArenaMake<SCHandleLargeBranch>(PassArenaOf(compiler), compiler);
}

// Lives for one run: made in the pass arena the driver releases after it.
SCLegalizer* SCOndrelInfo::NewLegalizer(int32_t rewrite, int32_t copy) {
  // Any nonzero rewrite or copy turns its option on.
  compiler->EnsureArena(2);
  return ArenaMake<SCLegalizer>(compiler->arenas[2], compiler, this, rewrite != 0, copy != 0);
}

}  // namespace orv::sc
