// Instruction set-up per opcode: counts, flags, fixed per-opcode words, CFG
// registration and the per-chip changes some opcodes make to their own object;
// plus the constant per-opcode answers (source counts, aux codes, compares).
#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/fetch_setup.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_ranges.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

using opranges::ForEach;
using opranges::Ranges;

enum class Setup : uint8_t {
  Nothing,
  Counts,  // results/sources, flags, registration from the row
  SourcesOnly,
  ResultOnly,
  ClearFirstWord,
  UavReadXchg,
  UavReadNop,
  GdsWrite,
  GdsAtomic,
  GdsAllocConsume,
  Lit,
  PredSet,
  LoadConst,
  LoadTemp,
  LoadInterp,
  LoopStart,
  Projection,
  Phi,
  Load,
  MemIndex,
  CbLoad,
  UavLoad,
  ScratchLoad,
  ScratchStore,
  Derivative,
  ExportRing,
};

struct SetupRow {
  Setup kind = Setup::Nothing;
  int8_t results = 0;
  int8_t sources = 0;
  uint32_t flags = 0;
  bool registered = false;
};

constexpr uint32_t kF3 = 0x8, kF4 = 0x10, kF1516 = 0x18000;

constexpr std::array<SetupRow, kOpcodeTableSize> BuildSetup() {
  std::array<SetupRow, kOpcodeTableSize> t{};
  auto set = [&](Ranges r, SetupRow row) { ForEach(r, [&](uint32_t op) { t[op] = row; }); };
  set({{17, 18}, 22, 24, {26, 28}, 30, {38, 41}, {43, 46}, {50, 52}, {58, 59}, {68, 73}, 90, 95, {162, 165},
       {173, 179}, {185, 187}, {189, 200}, {205, 210}, {213, 218}, {223, 224}, {229, 231}, {237, 243},
       {331, 332}, 335, {337, 339}, {341, 343}, 361, {370, 371}, {373, 385}, {388, 399}, 401, {404, 405},
       {408, 409}, {411, 413}, {433, 436}, 481, {487, 500}, {518, 519}, 534, {540, 552}, {555, 566}, 568},
      {Setup::Counts, 1, 2});
  set({{20, 21}, 23, 25, 42, 48, {53, 57}, {60, 67}, {74, 75}, 85, {88, 89}, 91, {93, 94}, {96, 98}, 100, 131,
       155, 170, {180, 181}, {183, 184}, 188, {219, 222}, 227, {232, 236}, {244, 245}, {249, 253}, 263, 284,
       {286, 287}, 324, 330, {333, 334}, 336, {362, 363}, {368, 369}, {406, 407}, {415, 418}, {427, 432}, 437,
       {443, 444}, 446, {483, 486}, {501, 508}, 539, 570},
      {Setup::Counts, 1, 1});
  set({19, 29, {35, 37}, 148, 153, {156, 159}, 166, {225, 226}, 228, {246, 248}, {254, 260}, 340, 372,
       {386, 387}, 400, {402, 403}, 410, 414, {419, 426}, {440, 441}, {476, 477}, 482, {509, 517}, 523, 528,
       {530, 531}, 533, {535, 537}, {553, 554}, 567, 569, 600},
      {Setup::Counts, 1, 3});
  set({478, 529, 532}, {Setup::Counts, 1, 4});
  set({{261, 262}}, {Setup::Counts, 1, 8});
  set({87, 169, {521, 522}, 538}, {Setup::Counts, 1, 0});
  set({520}, {Setup::SourcesOnly, 0, 0});
  set({{13, 14}, 264, 285}, {Setup::Counts, 0, 0, kF3 | kF4 | kF1516});
  set({{132, 133}}, {Setup::Counts, 0, 0, kF1516});
  set({128, 130}, {Setup::Counts, 1, 0, kF1516});
  set({135, 172, 442}, {Setup::Counts, 0, 1, kF3 | kF4, true});
  set({136}, {Setup::Counts, 0, 1, kF3 | kF4 | kF1516, true});
  set({134}, {Setup::Counts, 0, 2, kF3 | kF4, true});
  set({{76, 80}, 344, 367, 445}, {Setup::Counts, 1, 1, kF4, true});
  set({{31, 34}, {201, 204}, {211, 212}}, {Setup::ClearFirstWord, 1, 2, kF4, true});
  set({{347, 358}, {479, 480}}, {Setup::Counts, 1, 2, kF4, true});
  set({359}, {Setup::UavReadXchg, 1, 2, kF4, true});
  set({360}, {Setup::UavReadNop, 1, 2});
  set({345}, {Setup::Counts, 1, 0, kF3 | kF4, true});
  set({{524, 526}}, {Setup::Counts, 1, 1, kF3 | kF4, true});
  set({527}, {Setup::ResultOnly, 1, 0, kF3 | kF4, true});
  set({{447, 461}, {571, 585}}, {Setup::GdsWrite, 1, 0, kF4, true});
  set({{462, 475}, {586, 599}}, {Setup::GdsAtomic, 1, 0, kF4, true});
  set({{364, 365}}, {Setup::GdsAllocConsume, 1, 0, kF4, true});
  set({{142, 145}}, {Setup::ClearFirstWord, 1, 0, kF1516});
  set({49}, {Setup::Lit, 1, 0});
  set({{81, 84}, 86}, {Setup::PredSet, 1, 0});
  set({118}, {Setup::LoadConst, 1, 0, kF1516, true});
  set({119}, {Setup::LoadTemp, 1, 0, kF1516});
  set({123}, {Setup::LoadInterp, 1, 0, kF1516});
  set({126}, {Setup::LoopStart, 1, 1, kF4 | kF3 | kF1516, true});
  set({266}, {Setup::Counts, 1, 1, kF3 | kF4 | kF1516, true});
  set({127}, {Setup::Counts, 1, 1, kF1516});
  set({129}, {Setup::Projection, 1, 1, kF1516});
  set({137}, {Setup::Phi, 1, 0, kF1516});
  set({154}, {Setup::Load, 1, 0, kF1516});
  set({171, 290}, {Setup::Counts, 1, 0, kF1516});
  set({292}, {Setup::MemIndex, 1, 0, kF1516});
  set({366}, {Setup::Counts, 1, 0, kF3});
  set({267}, {Setup::CbLoad, 1, 2});
  set({346}, {Setup::UavLoad, 1, 2});
  set({167}, {Setup::ScratchLoad, 1, 2});
  set({168}, {Setup::ScratchStore, 1, 2});
  set({{149, 152}}, {Setup::Derivative, 1, 1});
  set({265}, {Setup::ExportRing, 1, 1, 0x12});
  return t;
}

constexpr std::array<SetupRow, kOpcodeTableSize> kSetup = BuildSetup();

void ApplyRow(IRInst* inst, const SetupRow& row) {
  inst->resultCount = row.results;
  inst->sourceCount = row.sources;
  inst->flags[0] |= row.flags;
}

void Register(IRInst* inst, Compiler* compiler) {
  if (compiler->cfg) compiler->cfg->AppendToSecondVector(inst);
}

bool ScalarChip(Compiler* compiler) { return compiler->chip && compiler->chip->SupportsScalarBackEnd(); }
uint32_t ChipFlags(Compiler* compiler) { return compiler->chip ? compiler->chip->flagWord : 0; }

int32_t GdsSourceCount(Compiler* compiler, uint32_t opcode) {
  if (!ScalarChip(compiler)) return 1;
  switch (opcode) {
    case 460: case 461: case 584: case 585: case 474: case 598:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

void OpcodeInfo::InitInst(IRInst* inst, Compiler* compiler) {
  const uint32_t op = static_cast<uint32_t>(opcode);
  if (op >= kOpcodeTableSize) return;
  if (IsFetchOrExportSetup(op)) {
    InitFetchOrExportInst(inst, compiler);
    return;
  }
  const SetupRow& row = kSetup[op];
  switch (row.kind) {
    case Setup::Nothing:
      return;
    case Setup::Counts:
      ApplyRow(inst, row);
      break;
    case Setup::SourcesOnly:
      inst->sourceCount = 0;
      break;
    case Setup::ResultOnly:
      inst->resultCount = 1;
      inst->flags[0] |= row.flags;
      break;
    case Setup::ClearFirstWord:
      ApplyRow(inst, row);
      inst->OpWord(9) = 0;
      break;
    case Setup::UavReadXchg:
      ApplyRow(inst, row);
      inst->OpWord(13) |= 1;
      break;
    case Setup::UavReadNop:
      ApplyRow(inst, row);
      inst->OpWord(13) |= 1;
      inst->flags[0] &= ~kInstTracked;
      break;
    case Setup::GdsWrite:
    case Setup::GdsAtomic:
      extra = GdsSourceCount(compiler, op);
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::GdsAllocConsume:
      extra = ScalarChip(compiler) ? 0 : 1;
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::Lit:
      extra = (compiler->chip && compiler->chip->IsSoftIlB()) ? 1 : 3;
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::PredSet:
      extra = (ChipFlags(compiler) & kChipFlagPredSetTwoSources) ? 2 : 1;
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::LoadConst:
      ApplyRow(inst, row);
      inst->OpWord(10) = 0xffffffffu;
      inst->ops[0].number = 0;
      inst->ops[0].kind = 2;
      Register(inst, compiler);
      return;
    case Setup::LoadTemp:
      ApplyRow(inst, row);
      inst->ops[0].number = 0;
      inst->ops[0].kind = 0;
      break;
    case Setup::LoadInterp:
      ApplyRow(inst, row);
      inst->OpWord(13) = 54;
      inst->OpWord(14) = 0;
      inst->OpWord(18) = 0;
      for (uint32_t c = 0; c < 4; ++c) SetComponentInfo4(inst, c, 0, 6, 0);
      break;
    case Setup::LoopStart:
      ApplyRow(inst, row);
      break;
    case Setup::Projection:
      ApplyRow(inst, row);
      inst->OpWord(9) &= ~0xffffu;
      break;
    case Setup::Phi:
      ApplyRow(inst, row);
      inst->OpWord(13) &= ~0xffu;
      if (compiler->cfg) ++compiler->cfg->phiCounter;
      break;
    case Setup::Load:
      ApplyRow(inst, row);
      inst->OpWord(10) = 0;
      inst->OpWord(11) = 0;
      inst->ops[0].number = 0;
      inst->ops[0].kind = 29;
      if (compiler->IsOption(95)) inst->flags[0] |= kF3 | kF4;
      break;
    case Setup::MemIndex:
      ApplyRow(inst, row);
      inst->ops[0].number = 0;
      inst->ops[0].kind = 64;
      break;
    case Setup::CbLoad:
      ApplyRow(inst, row);
      inst->OpWord(16) = 0;
      inst->OpWord(19) = kIdentitySwizzle;
      break;
    case Setup::UavLoad:
      ApplyRow(inst, row);
      inst->OpWord((Has(OpProp::IsUavLoad) && !Has(OpProp::IsTextureInst)) ? 12 : 14) = kIdentitySwizzle;
      break;
    case Setup::ScratchLoad:
      ApplyRow(inst, row);
      inst->OpWord(16) = 0;
      inst->OpWord(19) = kIdentitySwizzle;
      if (compiler->chip && compiler->chip->HasFeatureR()) {
        props.Set(OpProp::UsesFetchUnit);
        props.Set(OpProp::IsScratchFetch);
        extra = 40;
      }
      if (ChipFlags(compiler) & kChipFlagScratchAlt) {
        props.Clear(OpProp::IsMemoryAccess);
        extra = 39;
      }
      break;
    case Setup::ScratchStore:
      ApplyRow(inst, row);
      inst->OpWord(16) = 0;
      extra = (ChipFlags(compiler) & kChipFlagScratchAlt) ? 1 : 0;
      break;
    case Setup::Derivative:
      if (ChipFlags(compiler) & kChipFlagAluDerivatives) {
        props.Clear(OpProp::UsesFetchUnit);
        props.Clear(OpProp::IsTextureInst);
        props.Clear(OpProp::IsDerivative);
        props.Clear(OpProp::IsMemoryAccess);
        props.Set(OpProp::IsAlu);
        inst->resultCount = 1;
        inst->sourceCount = 2;
      } else {
        inst->resultCount = 1;
        inst->sourceCount = 1;
        inst->OpWord(14) = kIdentitySwizzle;
      }
      props.Set(OpWordProp::UsesImplicitDerivatives);
      return;
    case Setup::ExportRing:
      InitCopyToKind54(inst, compiler);
      return;
  }
  if (row.registered) Register(inst, compiler);
}

namespace {

// Source-count answers that are not plain numbers.
constexpr int8_t kSrcAny = -1;
constexpr int8_t kSrcOwn = -2;
constexpr int8_t kSrcExtra = -3;
constexpr int8_t kSrcExportRing = -4;
constexpr int8_t kSrcScratchLoad = -5;
constexpr int8_t kSrcDerivative = -6;
constexpr int8_t kSrcUnset = -100;

constexpr bool SampleCAOp(uint32_t op) { return (op >= 293 && op <= 302) || op == 304; }
constexpr bool SampleExtOp(uint32_t op) { return op >= 308 && op <= 321; }
constexpr bool ResourceLoadExtOp(uint32_t op) {
  return op == 269 || op == 279 || op == 281 || op == 283 || op == 289 || op == 326 || op == 328 || op == 439;
}

constexpr std::array<int8_t, kOpcodeTableSize> BuildSourceCounts() {
  std::array<int8_t, kOpcodeTableSize> t{};
  for (auto& v : t) v = kSrcUnset;
  auto set = [&](Ranges r, int8_t v) { ForEach(r, [&](uint32_t op) { t[op] = v; }); };
  set({{17, 18}, 22, 24, {26, 28}, {30, 34}, {38, 41}, {43, 46}, {50, 52}, {58, 59}, {68, 73}, 90, {93, 96},
       134, {162, 165}, 168, {173, 179}, {185, 187}, {189, 218}, {223, 224}, {229, 231}, {237, 243}, 267,
       {331, 332}, 335, {337, 339}, {341, 343}, {346, 361}, {370, 371}, {374, 385}, {388, 399}, 401,
       {404, 405}, 409, {411, 413}, {433, 436}, {479, 481}, {487, 500}, {518, 519}, 534, {540, 552},
       {555, 566}, 568},
      2);
  set({19, 29, {35, 37}, 148, 153, {156, 159}, {225, 226}, 228, {246, 248}, {254, 260}, 340, {372, 373},
       {386, 387}, 400, {402, 403}, 410, 414, {419, 426}, {440, 441}, {476, 477}, 482, {509, 517}, 523, 528,
       {530, 531}, 533, {535, 537}, {553, 554}, 567, 569, 600},
      3);
  set({{20, 21}, 23, 25, 42, {47, 48}, {53, 57}, {60, 67}, {74, 75}, 85, {88, 89}, 91, {97, 100}, 129, 155,
       170, {180, 181}, {183, 184}, 188, {219, 222}, 227, {232, 236}, {244, 245}, {249, 253}, 263, 284,
       {286, 287}, 324, 330, {333, 334}, 336, {362, 363}, 406, {415, 418}, {427, 432}, 437, 443, {501, 508}},
      1);
  set({{76, 80}, 126, {135, 136}, 172, 344, {367, 369}, 442, {445, 446}, {483, 486}, 539, 570}, 1);
  set({478, 529, 532}, 4);
  set({{261, 262}}, 8);
  set({87, {132, 133}, 366}, 0);
  set({49, {81, 84}, 86, {364, 365}, {447, 475}, {571, 599}}, kSrcExtra);
  set({128, 137, 345, {407, 408}, 444}, kSrcOwn);
  set({{13, 16}, 92, {118, 125}, 127, {130, 131}, {138, 147}, 154, 166, 169, 171, 182, 264, 266, 285, 290, 292,
       {520, 522}, {524, 527}, 538},
      kSrcAny);
  set({265}, kSrcExportRing);
  set({167}, kSrcScratchLoad);
  set({{149, 152}}, kSrcDerivative);
  ForEach({{102, 116}, {160, 161}, {268, 273}, 275, 277, {288, 289}, {293, 294}, {296, 300}, {302, 309},
           {311, 315}, {317, 321}, {325, 326}, 329, {438, 439}},
          [&](uint32_t op) {
            int base = (op == 305 || op == 307 || op == 319 || op == 321) ? 2 : (op == 325 || op == 326) ? 0 : 1;
            if (SampleCAOp(op) || SampleExtOp(op)) {
              base += 1;
            } else if (ResourceLoadExtOp(op)) {
              base += 2;
            }
            t[op] = static_cast<int8_t>(base);
          });
  ForEach({117, 274, 276, 295, 301, 310, 316}, [&](uint32_t op) {
    t[op] = (SampleCAOp(op) || SampleExtOp(op)) ? 4 : ResourceLoadExtOp(op) ? 5 : 3;
  });
  set({101, 278, 280, 282, 291, 328}, 1);
  set({279, 281, 283}, 2);
  set({327}, 0);
  return t;
}

constexpr std::array<int8_t, kOpcodeTableSize> kSourceCounts = BuildSourceCounts();

constexpr bool EveryOpcodeHasSourceCount() {
  for (uint32_t op = 13; op <= 600; ++op) {
    if (op == 322 || op == 323) continue;
    if (kSourceCounts[op] == kSrcUnset) return false;
  }
  return true;
}
static_assert(EveryOpcodeHasSourceCount());

struct Answers {
  int8_t aux = 0;
  bool intCompare = false;
  bool floatCompare = false;
  bool movaRound = false;
};

constexpr std::array<Answers, kOpcodeTableSize> BuildAnswers() {
  std::array<Answers, kOpcodeTableSize> t{};
  ForEach({105, 107, {268, 271}, 273, 276, 296, {298, 299}, 301, {306, 307}, 311, {313, 314}, 316, {320, 321}},
          [&](uint32_t op) { t[op].aux = 8; });
  ForEach({{114, 115}, 160, 294, 309}, [&](uint32_t op) { t[op].aux = 11; });
  ForEach({275, 277, 300, 302, 315, 317}, [&](uint32_t op) { t[op].aux = 12; });
  ForEach({{176, 179}, {195, 200}, {518, 519}}, [&](uint32_t op) { t[op].intCompare = true; });
  ForEach({{38, 41}, {89, 92}}, [&](uint32_t op) { t[op].floatCompare = true; });
  ForEach({42, 97}, [&](uint32_t op) { t[op].movaRound = true; });
  return t;
}

constexpr std::array<Answers, kOpcodeTableSize> kAnswers = BuildAnswers();

uint32_t Index(int32_t opcode) {
  return (opcode >= 0 && static_cast<uint32_t>(opcode) < kOpcodeTableSize) ? static_cast<uint32_t>(opcode) : 0;
}

}  // namespace

int32_t OpcodeInfo::NumSources(const IRInst* inst) const {
  const int8_t code = kSourceCounts[Index(opcode)];
  const int32_t own = inst ? inst->sourceCount : 0;
  switch (code) {
    case kSrcOwn:
      return own;
    case kSrcExtra:
      return extra;
    case kSrcExportRing:
      return own > 1 ? own - 1 : own;
    case kSrcScratchLoad:
      return (extra == 39 && own == 1) ? 1 : 2;
    case kSrcDerivative:
      return Has(OpProp::IsAlu) ? 2 : 1;
    case kSrcUnset:
      return -1;
    default:
      return code;
  }
}

int32_t OpcodeInfo::AuxCode() const { return kAnswers[Index(opcode)].aux; }
bool OpcodeInfo::IsIntCompare() const { return kAnswers[Index(opcode)].intCompare; }
bool OpcodeInfo::IsFloatCompare() const { return kAnswers[Index(opcode)].floatCompare; }
bool OpcodeInfo::IsMovaRound() const { return kAnswers[Index(opcode)].movaRound; }

}  // namespace orv::sc
