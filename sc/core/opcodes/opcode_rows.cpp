#include "sc/core/opcodes/opcode_rows.h"

#include <cstddef>

#include "sc/core/opcodes/opcode_ranges.h"

namespace orv::sc {

namespace {

using opranges::ForEach;
using opranges::Ranges;

struct PropRanges {
  OpProp prop;
  Ranges ranges;
};

constexpr Ranges kIsTextureInst{{102, 117}, {149, 152}, {160, 161}, {268, 277}, {288, 289}, {293, 321},
                                {325, 326}, 329, {438, 439}};
constexpr Ranges kIsMemoryAccess{{101, 117}, {149, 152}, {160, 161}, {167, 168}, {267, 283}, {288, 289},
                                 291, {293, 321}, {325, 329}, {343, 344}, 346, 361, {364, 365}, 367,
                                 {438, 439}, {446, 475}, {570, 599}};

constexpr OpcodeRows Build() {
  OpcodeRows rows{};
  for (uint32_t op = 13; op <= 600; ++op) rows[op].exists = !(op == 322 || op == 323);

  auto word = [&](OpWordProp p, Ranges r) { ForEach(r, [&](uint32_t op) { rows[op].props.Set(p); }); };
  word(OpWordProp::ReadsTexture, {{102, 105}, 107, {114, 117}, {160, 161}, {268, 277}, {293, 321}, 329});
  word(OpWordProp::UsesImplicitDerivatives,
       {102, 104, 114, 115, 161, 270, 293, 294, 298, 304, 308, 309, 313, 318, 329});
  word(OpWordProp::FloatClass,
       {{17, 25}, {27, 30}, {38, 41}, {43, 46}, {49, 75}, {81, 84}, {86, 87}, {93, 96}, 153, 156, {173, 175},
        {180, 181}, {205, 210}, {213, 218}, {230, 231}, {235, 236}, {253, 256}, {260, 262}, {330, 336},
        {340, 342}, {404, 405}, {428, 432}, 443, {477, 478}, 500, 502, 504, {507, 517}});

  const PropRanges props[] = {
      {OpProp::IsTextureInst, kIsTextureInst},
      {OpProp::IsDerivative, {{149, 152}}},
      {OpProp::IsVertexFetch, {101, {278, 283}, 291, {327, 328}}},
      {OpProp::HasGradients, {117, 274, 276, 295, 301, 310, 316}},
      {OpProp::IsMemoryAccess, kIsMemoryAccess},
      {OpProp::IsAlloc, {{142, 145}}},
      {OpProp::IsAlu, {{17, 91}, {93, 100}, 135, 148, 153, {155, 159}, {162, 166}, 170, {173, 181},
                       {183, 263}, 284, {286, 287}, 324, {330, 342}, {362, 363}, {368, 406}, {409, 437},
                       {440, 441}, 443, {476, 478}, {481, 523}, {528, 569}, 600}},
      {OpProp::IsCmp1D, {135}},
      {OpProp::IsCmp1S, {136}},
      {OpProp::IsCmp2, {134}},
      {OpProp::IsEntry, {132}},
      {OpProp::IsExit, {133}},
      {OpProp::IsExport, {47, 99}},
      {OpProp::IsExportRing, {265}},
      {OpProp::IsMemInit, {171}},
      {OpProp::IsKill, {{31, 34}, {76, 80}, {201, 204}, {211, 212}}},
      {OpProp::IsKill1, {{76, 80}}},
      {OpProp::IsKill2, {{31, 34}, {201, 204}, {211, 212}}},
      {OpProp::IsLoadConst, {118}},
      {OpProp::IsLoadInterp, {123}},
      {OpProp::IsLoadTemp, {119}},
      {OpProp::IsLoad, {154}},
      {OpProp::IsLoopIndex, {127}},
      {OpProp::IsLoopStart, {126}},
      {OpProp::IsScratchOrCbLoad, {167, 267}},
      {OpProp::IsScratchStore, {168}},
      {OpProp::IsMerge, {128}},
      {OpProp::IsMove, {48, 100}},
      {OpProp::IsMova, {42, {97, 98}, 155, {183, 184}}},
      {OpProp::IsProjection, {129}},
      {OpProp::IsUndefined, {130}},
      {OpProp::IsWhileStart, {266}},
      {OpProp::IsDsLoad, {343}},
      {OpProp::IsDsStore, {344}},
      {OpProp::IsFenceOrTimer, {345, 444}},
      {OpProp::IsUavLoad, {346}},
      {OpProp::IsUavStore, {{347, 360}, 445, {479, 480}}},
      {OpProp::IsRbufLoad, {361}},
      {OpProp::IsLdVpmAcMask, {366}},
      {OpProp::IsLds, {{368, 403}, {483, 488}, {539, 569}}},
      {OpProp::IsLdsWrite, {{371, 387}, {487, 488}, {540, 552}}},
      {OpProp::IsLdsWide, {540, 553, 554}},
      {OpProp::IsLdsWriteByte, {487}},
      {OpProp::IsLdsWriteShort, {488}},
      {OpProp::IsLdsRelative, {372, 373, 402}},
      {OpProp::IsLdsRead, {{368, 370}, {483, 486}, 539}},
      {OpProp::LdsReadsByte, {483}},
      {OpProp::LdsReadsShort, {484}},
      {OpProp::LdsReadsUByte, {485}},
      {OpProp::LdsReadsUShort, {486}},
      {OpProp::IsLdsReadSingle, {{368, 369}, {483, 486}, 539}},
      {OpProp::IsLdsRead2, {370}},
      {OpProp::IsLdsAtomicReturn, {{388, 403}, {555, 569}}},
      {OpProp::IsGds, {{364, 365}, 367, {446, 476}, {570, 600}}},
      {OpProp::IsGdsWrite, {{447, 461}, {571, 585}}},
      {OpProp::IsGdsRead, {446, 570}},
      {OpProp::IsGdsAtomicReturn, {{462, 476}, {586, 600}}},
      {OpProp::IsAddMulMinMax, {{17, 19}, 22, 24, 52, 173}},
      {OpProp::IsAddMul, {{17, 19}, 52, 173}},
      {OpProp::IsTimer, {444}},
      {OpProp::IsGws, {{524, 527}}},
      {OpProp::SinglePrecisionAlu,
       {{17, 24}, 27, {35, 41}, {43, 46}, {50, 66}, {68, 75}, {89, 91}, 148, 153, {156, 159}, {162, 165},
        {173, 180}, {213, 218}, 231, {235, 236}, {244, 245}, {257, 262}, 443, 477, {500, 502}, {509, 511},
        528, 530}},
      {OpProp::DoublePrecisionAlu, {{330, 342}, {428, 436}, {503, 508}, 531, 533}},
      {OpProp::AluPropertyC, {{17, 18}, 21, 26, {44, 46}, 50, 52, {93, 96}, 173, {213, 218}, {235, 236}, 249,
                              {255, 256}, 477}},
  };
  for (const PropRanges& p : props) ForEach(p.ranges, [&](uint32_t op) { rows[op].props.Set(p.prop); });
  // The sample and fetch-unit sets are the texture and memory sets less a few.
  ForEach(kIsTextureInst, [&](uint32_t op) {
    if (op < 149 || op > 152) rows[op].props.Set(OpProp::IsSampleInst);
  });
  ForEach(kIsMemoryAccess, [&](uint32_t op) {
    if (op != 167 && op != 168 && op != 267) rows[op].props.Set(OpProp::UsesFetchUnit);
  });

  struct CodeRanges {
    int32_t code;
    Ranges ranges;
  };
  const CodeRanges codes[] = {
      {2, {49}},
      {3, {29, 254}},
      {4, {27, 231}},
      {5, {28, 230, {261, 262}, 424, 427}},
      {6, {265}},
      {7, {153}},
      {8, {116}},
      {9, {{102, 107}, {109, 112}, {114, 115}, 117, 160, {268, 277}, {288, 289}, {293, 321}, {325, 326}, 329,
           {438, 439}}},
      {10, {108}},
      {11, {101, {278, 283}, 291, {327, 328}}},
      {13, {167, 267}},
      {14, {168}},
      {15, {{149, 152}}},
      {16, {{330, 342}, {428, 437}, {503, 508}, 519}},
      {17, {343}},
      {18, {344}},
      {19, {345, {524, 527}}},
      {20, {346}},
      {21, {{347, 360}, 445, {479, 480}}},
      {22, {361}},
      {23, {{362, 363}}},
      {24, {{491, 494}, {497, 498}}},
      {26, {{495, 496}, 499, 534}},
      {27, {{364, 365}, 367, {446, 476}}},
      {28, {{368, 403}, {483, 488}}},
      {29, {{570, 600}}},
      {30, {{539, 569}}},
      {31, {{13, 14}, 26, {126, 128}, 136, 166, 169, 172, 264, 266, 285, 366, {404, 408}, 442, {520, 522}, 538}},
  };
  for (const CodeRanges& c : codes) ForEach(c.ranges, [&](uint32_t op) { rows[op].classCode = c.code; });

  struct BaseRanges {
    OpBase base;
    Ranges ranges;
  };
  const BaseRanges bases[] = {
      {OpBase::OneInput, {{20, 21}, 23, 25, {53, 57}, {60, 67}, {74, 75}, 85, {88, 89}, 91, 170, {180, 181}, 188,
                          {219, 222}, 227, {232, 236}, {244, 245}, {249, 253}, 263, 284, {286, 287}, 324, 330,
                          {333, 334}, 336, {362, 363}, 406, {415, 418}, {427, 432}, 437, 443, {501, 508}}},
      {OpBase::TwoInput, {{17, 18}, 22, 24, {26, 28}, 30, {38, 41}, {43, 46}, {50, 52}, {58, 59}, {68, 73}, 90,
                          {93, 96}, {162, 165}, {173, 179}, {185, 187}, {189, 200}, {205, 210}, {213, 218},
                          {223, 224}, {229, 231}, {237, 243}, {331, 332}, 335, {337, 339}, {341, 342},
                          {404, 405}, 409, {411, 413}, {433, 436}, 481, {489, 500}, {518, 519}, 534}},
      {OpBase::ThreeInput, {19, 29, {35, 37}, 148, 153, {156, 159}, {225, 226}, 228, {246, 248}, {254, 260}, 340,
                            410, 414, {419, 426}, {440, 441}, 477, 482, {509, 517}, 523, 528, {530, 531}, 533,
                            {535, 537}}},
      {OpBase::FourInput, {529, 532}},
      {OpBase::EightInput, {{261, 262}}},
      {OpBase::OneOrTwoInput, {{81, 84}, 86}},
      {OpBase::Alu, {49, 87, 134, 166, 370, {386, 387}, 476, 478, {520, 522}, 538, {553, 554}, 600}},
      {OpBase::LdsRead, {{368, 369}, {483, 486}, 539}},
      {OpBase::LdsWrite, {371, {374, 385}, {487, 488}, {540, 552}}},
      {OpBase::LdsWriteRel, {{372, 373}}},
      {OpBase::LdsAtomic2, {{388, 399}, 401, {555, 566}, 568}},
      {OpBase::LdsAtomic3, {400, {402, 403}, 567, 569}},
      {OpBase::GdsRead, {446, 570}},
      {OpBase::GdsWrite, {{447, 461}, {571, 585}}},
      {OpBase::GdsAtomic2, {{462, 475}, {586, 599}}},
      {OpBase::GdsOp, {{364, 365}, 367}},
      {OpBase::GwsSemaphore, {{524, 525}}},
      {OpBase::TexFetch, {{102, 116}, {160, 161}, {268, 273}, 275, 277, {288, 289}, {293, 294}, {296, 300},
                          {302, 309}, {311, 315}, {317, 321}, {325, 326}, 329, {438, 439}}},
      {OpBase::TexGrad, {117, 274, 276, 295, 301, 310, 316}},
      {OpBase::Texture, {{149, 152}}},
      {OpBase::VertexFetch, {101, {278, 283}, 291, {327, 328}}},
      {OpBase::Alloc, {{142, 145}}},
      {OpBase::Export, {47, 99}},
      {OpBase::Fence, {345, 444}},
      {OpBase::Kill1, {{76, 80}}},
      {OpBase::Kill2, {{31, 34}, {201, 204}, {211, 212}}},
      {OpBase::Move, {48, 100}},
      {OpBase::MoveBase, {42, {97, 98}, 155, {183, 184}}},
      {OpBase::UavStore, {{347, 360}, {479, 480}}},
      {OpBase::UavStoreCombined, {445}},
  };
  for (const BaseRanges& b : bases) ForEach(b.ranges, [&](uint32_t op) { rows[op].base = b.base; });

  auto extra = [&](Ranges r, int32_t value) {
    ForEach(r, [&](uint32_t op) {
      rows[op].hasExtra = true;
      rows[op].extraInit = value;
    });
  };
  extra({49}, 3);
  extra({{81, 84}, 86}, 2);
  extra({167}, 38);
  extra({168}, 0);
  extra({{364, 365}}, 0);
  extra({{447, 475}, {571, 599}}, 1);
  return rows;
}

constexpr OpcodeRows kRows = Build();

constexpr const char* kBaseNames[] = {
    "OpcodeInfo",         "IrForAluType",        "IrForOneInputType",    "IrForTwoInputType",
    "IrForThreeInputType", "IrForFourInputType", "IrForEightInputType",  "IrForOneOrTwoInputType",
    "IrForLDSReadType",   "IrForLDSWriteType",   "IrForLDSWriteRelType", "IrForLDSAtomic2Type",
    "IrForLDSAtomic3Type", "IrForGDSReadType",   "IrForGDSWriteType",    "IrForGDSAtomic2Type",
    "IrForGdsOpType",     "GwsSemaphore",        "IrForTexFetchType",    "IrForTexGradType",
    "IrForTextureType",   "IrForVertexFetchType", "IrForAllocType",      "IrForExportType",
    "IrForFenceType",     "IrForKill1Type",      "IrForKill2Type",       "IrForMoveType",
    "IrForMoveBaseType",  "IrForUavStoreType",   "IrForUavStoreCombinedType",
};
static_assert(sizeof(kBaseNames) / sizeof(kBaseNames[0]) == static_cast<std::size_t>(OpBase::UavStoreCombined) + 1);

}  // namespace

const char* OpBaseName(OpBase base) { return kBaseNames[static_cast<std::size_t>(base)]; }

const OpcodeRows& BuiltOpcodeRows() { return kRows; }

}  // namespace orv::sc
