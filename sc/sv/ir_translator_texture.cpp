// IRTranslator: texture sampling, gathers, image loads and queries, and the
// quad derivatives.
//
// An image instruction reads one vector address (a `merge` of its address
// dwords in the machine's order: offsets, bias, compare reference,
// gradients, coordinates), the resource descriptor and, when it samples,
// the sampler descriptor. The descriptors are the extra sources the chip's
// stage translation appended (resource- and sampler-table reads). The
// result is bound whole: its dwords are the channels from the first written
// one on, so the channel enables are that range; a compare sample returns
// one dword and a gather four, spread to the written channels by a `merge`.
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

using O = SCOpcode;

constexpr uint16_t kDword = 4;

// What an IR texture opcode reads besides its coordinates.
enum TextureRole : uint16_t {
  kBias = 0x1,            // LOD bias in coordinate channel w
  kCompare = 0x2,         // compare reference in coordinate channel w ...
  kCompareInZ = 0x4,      // ... or z (the LOD and bias forms)
  kGradients = 0x8,       // sources 2 and 3
  kFetchLoad = 0x10,      // integer coordinates with their offsets added
  kGather = 0x20,
  kOffsetSource = 0x40,   // per-pixel offsets in source 2
  kNoSampler = 0x80,      // reads the resource only
  kExplicitLod = 0x100,
  kNotBuilt = 0x200,      // cube-array forms (an index source of their own)
};

struct TextureRow {
  uint32_t irOpcode;
  uint16_t roles;
};

constexpr TextureRow kTextureRows[] = {
    {IrOp::IrFetchTextureMap, 0},
    {IrOp::IrFetchMultiSample, kNoSampler},
    {IrOp::IrGetCompTexLod, 0},
    {IrOp::IrFetchTextureMapBias, kBias},
    {IrOp::IrFetchTextureMapGradients, kGradients},
    {IrOp::IrFetchTextureLOD, kExplicitLod},
    {IrOp::IrFetchLoad, kFetchLoad | kNoSampler},
    {IrOp::IrFetchLoadExt, kFetchLoad | kNoSampler},
    {IrOp::IrSampleC, kCompare},
    {IrOp::IrSampleL, kExplicitLod},
    {IrOp::IrSampleLZ, 0},
    {IrOp::IrSampleCLZ, kCompare},
    {IrOp::IrSampleG, kGradients},
    {IrOp::IrSampleCL, kCompare | kCompareInZ | kExplicitLod},
    {IrOp::IrSampleCG, kCompare | kGradients},
    {IrOp::IrSampleCB, kCompare | kCompareInZ | kBias},
    {IrOp::IrGetResource, kNoSampler},
    {IrOp::IrGetResourceEXT, kNoSampler},
    {IrOp::IrFetchTextureMapCA, kNotBuilt},
    {IrOp::IrSample_B_CA, kNotBuilt},
    {IrOp::IrSample_G_CA, kNotBuilt},
    {IrOp::IrSample_L_CA, kNotBuilt},
    {IrOp::IrSample_LZ_CA, kNotBuilt},
    {IrOp::IrSampleC_CA, kNotBuilt},
    {IrOp::IrSampleCLZCA, kNotBuilt},
    {IrOp::IrSampleCL_CA, kNotBuilt},
    {IrOp::IrSampleCG_CA, kNotBuilt},
    {IrOp::IrSampleCB_CA, kNotBuilt},
    {IrOp::IrFetch4, kGather},
    {IrOp::IrFetch4CA, kNotBuilt},
    {IrOp::IrGather4_O, kGather | kOffsetSource},
    {IrOp::IrGather4_C, kGather | kCompare},
    {IrOp::IrGather4_C_O, kGather | kCompare | kOffsetSource},
    {IrOp::IrFetchTextureMapExt, 0},
    {IrOp::IrSample_B_EXT, kBias},
    {IrOp::IrSampleG_EXT, kGradients},
    {IrOp::IrSample_L_EXT, kExplicitLod},
    {IrOp::IrSample_LZ_EXT, 0},
    {IrOp::IrSampleC_EXT, kCompare},
    {IrOp::IrSampleCLZ_EXT, kCompare},
    {IrOp::IrSampleCL_EXT, kCompare | kCompareInZ | kExplicitLod},
    {IrOp::IrSampleCG_EXT, kCompare | kGradients},
    {IrOp::IrSampleCB_EXT, kCompare | kCompareInZ | kBias},
    {IrOp::IrFetch4Ext, kGather},
    {IrOp::IrGather4_O_EXT, kGather | kOffsetSource},
    {IrOp::IrGather4_C_EXT, kGather | kCompare},
    {IrOp::IrGather4_C_O_EXT, kGather | kCompare | kOffsetSource},
    {IrOp::IrGetDX101LOD, 0},
    {IrOp::IrFetchLoadFptr, kFetchLoad | kNoSampler},
    {IrOp::IrFetchLoadFptrExt, kFetchLoad | kNoSampler},
};

constexpr const TextureRow* TextureRowOf(uint32_t irOpcode) {
  for (const TextureRow& row : kTextureRows)
    if (row.irOpcode == irOpcode) return &row;
  return nullptr;
}

// The form with a constant-offset address dword.
constexpr std::array<std::pair<O, O>, 18> kOffsetForms = {{
    {O::image_sample, O::image_sample_o},
    {O::image_sample_b, O::image_sample_b_o},
    {O::image_sample_c, O::image_sample_c_o},
    {O::image_sample_c_b, O::image_sample_c_b_o},
    {O::image_sample_c_d, O::image_sample_c_d_o},
    {O::image_sample_c_l, O::image_sample_c_l_o},
    {O::image_sample_c_lz, O::image_sample_c_lz_o},
    {O::image_sample_d, O::image_sample_d_o},
    {O::image_sample_l, O::image_sample_l_o},
    {O::image_sample_lz, O::image_sample_lz_o},
    {O::image_sample_cd, O::image_sample_cd_o},
    {O::image_sample_c_cd, O::image_sample_c_cd_o},
    {O::image_sample_cl, O::image_sample_cl_o},
    {O::image_gather4, O::image_gather4_o},
    {O::image_gather4_c, O::image_gather4_c_o},
    {O::image_gather4_lz, O::image_gather4_lz_o},
    {O::image_gather4_c_lz, O::image_gather4_c_lz_o},
    {O::image_gather4_cl, O::image_gather4_cl_o},
}};

constexpr O OffsetForm(O op) {
  for (const auto& [plain, withOffset] : kOffsetForms)
    if (plain == op) return withOffset;
  return op;
}

// Coordinates per resource type (1D, 2D, 3D, cube, 2D multisample, buffer,
// 1D array, 2D array, 2D multisample array, cube array): the ones a
// constant offset applies to.
constexpr std::array<uint8_t, 14> kOffsetCoordinates = {0, 1, 2, 3, 3, 2, 0, 1, 1, 2, 2, 0, 3, 3};
constexpr uint32_t OffsetCoordinates(int32_t type) {
  return type >= 0 && static_cast<size_t>(type) < kOffsetCoordinates.size() ? kOffsetCoordinates[type] : 0;
}

// Multisample resources have no mip level to load.
constexpr bool IsMultisampleType(int32_t type) { return type == 5 || type == 10; }

// The sampler record's constant offsets (u, v, w) in half texels, 8 bits
// each; the offset dword packs whole texels a byte apart.
constexpr uint32_t kSamplerOffsetField = 12;
constexpr uint32_t kOffsetBits = 8;
// Per-pixel offsets take six bits per coordinate.
constexpr uint32_t kProgrammableOffsetMask = 63;

// The quad-permute swizzle patterns of the derivatives (first, second).
constexpr uint32_t kQuadPermute = 0x8000;
struct DerivativePatterns {
  uint32_t first;
  uint32_t second;
};
constexpr DerivativePatterns kCoarseDsx = {0x55, 0x00};
constexpr DerivativePatterns kCoarseDsy = {0xaa, 0x00};
constexpr DerivativePatterns kFineDsx = {0xf5, 0xa0};
constexpr DerivativePatterns kFineDsy = {0xee, 0x44};
// The IL's fine-derivative control lands in this word.
constexpr uint32_t kWordFineDerivative = 9;

// Chip flag: explicit-LOD samples count as derivative users too.
constexpr uint32_t kChipFlagLodNeedsDerivatives = 1u << 23;

constexpr uint32_t kResourceClassUnnormalised = 1;

// Anisotropy control: the resource's field (dword 3, bits 12-19) and the
// sampler dword-0 bits it clears.
constexpr uint16_t kAnisoResourceDword = 3;
constexpr uint32_t kAnisoFieldOffset = 12;
constexpr uint32_t kAnisoFieldWidth = 8;
constexpr uint32_t kAnisoSamplerMask = 0xfffff1ffu;
constexpr uint16_t kSamplerBytes = 16;

}  // namespace

bool IsTextureTranslation(uint32_t irOpcode) {
  return TextureRowOf(irOpcode) || irOpcode == IrOp::IrDsx || irOpcode == IrOp::IrDsy;
}

// A vector copy of one source dword: image addresses live in vector
// registers, whatever the value's own kind.
SCOperand* IRTranslator::TextureVectorCopy(SCInst* holder, uint32_t src) {
  Compiler* c = compiler;
  SCInst* move = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_mov_b32);
  move->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector), kDword);
  move->CopySrcFrom(0, holder, src, c);
  Place(move);
  return move->GetDstOperand(0);
}

// One address dword read from IR source `irSrc` at swizzle position
// `position`, into source `k` of the address merge.
void IRTranslator::BindAddressDword(IRInst* inst, uint32_t irSrc, uint32_t position, SCInst* merge, uint32_t k) {
  // A merge keeps no modifiers: such a source would lose them.
  if (inst->GetOperandNeg(irSrc) || inst->GetOperandAbs(irSrc)) NotBuilt(inst);
  BindSourceChannel(inst, irSrc, merge, k, position);
}

void IRTranslator::TranslateTexture(IRInst* inst) {
  Compiler* c = compiler;
  const uint32_t op = inst->Opcode();
  const TextureRow* row = TextureRowOf(op);
  if (!row || (row->roles & kNotBuilt) || IrToScOpcode(op) == kNoScOpcode) NotBuilt(inst);
  const uint16_t roles = row->roles;
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  // A result the IR never reads back (residency codes) is not built yet.
  if (first < 0 || HasConstantChannel(inst) || FetchResidency(inst) != 0) NotBuilt(inst);
  const int32_t type = GetResourceType(inst, c);

  // 1. Derivative users in a pixel shader.
  if (info->IsPS() && ((inst->info->Has(OpWordProp::UsesImplicitDerivatives)) ||
                       ((roles & kExplicitLod) && (c->chip->flagWord & kChipFlagLodNeedsDerivatives))))
    static_cast<SCShaderInfoPS*>(info)->derivatives = 1;

  // 3. The opcode.
  O scOp = static_cast<O>(IrToScOpcode(op));
  if (scOp == O::image_load_mip && IsMultisampleType(type)) scOp = O::image_load;

  // The descriptors: the sources past the opcode's own.
  const int32_t fixed = inst->info->NumSources(nullptr);
  const int32_t sources = inst->GetPredicateSource() ? inst->sourceCount - 1 : inst->sourceCount;
  const int32_t descriptors = (roles & kNoSampler) ? 1 : 2;
  if (fixed < 1 || sources < fixed + descriptors) NotBuilt(inst);

  // 5. Offsets.
  std::array<int32_t, 3> constantOffset{};
  if (inst->sampler)
    for (uint32_t k = 0; k < constantOffset.size(); ++k) {
      // Half texels in the sampler record; the machine offsets whole ones.
      const int32_t halves = static_cast<int8_t>(inst->sampler->fields[kSamplerOffsetField + k] & 0xffu);
      if (halves % 2 != 0) NotBuilt(inst);
      constantOffset[k] = halves / 2;
    }
  const bool anyOffset = std::any_of(constantOffset.begin(), constantOffset.end(), [](int32_t v) { return v != 0; });

  SCInst* address = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  uint32_t parts = 0;
  auto addOperand = [&](SCOperand* operand) { address->SetSrcOperandPart(parts++, operand, 0, kDword, c); };

  if (!(roles & kFetchLoad)) {
    if (roles & kOffsetSource) {
      // Per-pixel offsets: six bits per coordinate, packed a byte apart.
      if (inst->GetOperandNeg(2) || inst->GetOperandAbs(2)) NotBuilt(inst);
      SCOperand* packed = nullptr;
      for (uint32_t ch = 0; ch < 3; ++ch) {
        if (inst->GetOperandSwizzleByte(2, ch) >= kIrChannels) continue;
        SCInst* mask = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_and_b32);
        mask->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector), kDword);
        BindSourceChannel(inst, 2, mask, 0, ch);
        mask->SetSrcImmed(1, kProgrammableOffsetMask, c);
        Place(mask);
        SCOperand* value = mask->GetDstOperand(0);
        if (ch > 0) {
          SCInst* shift = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_lshl_b32);
          shift->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                           kDword);
          shift->SetSrcOperand(0, value, c);
          shift->SetSrcImmed(1, kOffsetBits * ch, c);
          Place(shift);
          value = shift->GetDstOperand(0);
        }
        if (packed) {
          SCInst* join = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_or_b32);
          join->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                          kDword);
          join->SetSrcOperand(0, packed, c);
          join->SetSrcOperand(1, value, c);
          Place(join);
          value = join->GetDstOperand(0);
        }
        packed = value;
      }
      if (!packed) NotBuilt(inst);
      addOperand(packed);
    } else if (anyOffset) {
      uint32_t word = 0;
      for (uint32_t k = 0; k < constantOffset.size(); ++k)
        word |= (static_cast<uint32_t>(constantOffset[k]) & 0xffu) << (kOffsetBits * k);
      SCInst* move = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_mov_b32);
      move->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector), kDword);
      move->SetSrcImmed(0, word, c);
      Place(move);
      addOperand(move->GetDstOperand(0));
      const O withOffset = OffsetForm(scOp);
      if (withOffset == scOp) NotBuilt(inst);
      scOp = withOffset;
    }
  }

  // 6. Bias and compare reference, dropped from the coordinates.
  std::array<bool, kIrChannels> coordinate{};
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) coordinate[ch] = inst->GetOperandSwizzleByte(1, ch) < kIrChannels;
  constexpr uint32_t kZ = 2, kW = 3;
  if (roles & kBias) {
    if (!coordinate[kW]) NotBuilt(inst);
    BindAddressDword(inst, 1, kW, address, parts++);
    coordinate[kW] = false;
  }
  if (roles & kCompare) {
    const uint32_t at = (roles & kCompareInZ) ? kZ : kW;
    if (!coordinate[at]) NotBuilt(inst);
    BindAddressDword(inst, 1, at, address, parts++);
    coordinate[at] = false;
  }
  // Gradients, then the coordinates.
  if (roles & kGradients)
    for (uint32_t g = 2; g <= 3; ++g)
      for (uint32_t ch = 0; ch < kIrChannels; ++ch)
        if (inst->GetOperandSwizzleByte(g, ch) < kIrChannels) BindAddressDword(inst, g, ch, address, parts++);
  const uint32_t offsetCoordinates = (roles & kFetchLoad) ? OffsetCoordinates(type) : 0;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!coordinate[ch]) continue;
    if (ch < offsetCoordinates && constantOffset[ch] != 0) {
      // An integer coordinate moved by its constant offset.
      SCInst* add = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_add_i32);
      add->SetSrcImmed(0, static_cast<uint32_t>(constantOffset[ch]), c);
      if (inst->GetOperandNeg(1) || inst->GetOperandAbs(1)) NotBuilt(inst);
      BindSourceChannel(inst, 1, add, 1, ch);
      add->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
      Place(add);
      addOperand(add->GetDstOperand(0));
      continue;
    }
    BindAddressDword(inst, 1, ch, address, parts++);
  }
  if (parts == 0) NotBuilt(inst);

  // 7. One address operand, shared by the samples of the block reading the
  // same dwords.
  SCOperand* vaddr = nullptr;
  SCInst* image = SCOpcodeTableOf(c)->NewInst(c, scOp);
  const SCOperand* only = parts == 1 ? address->GetSrcOperand(0) : nullptr;
  if (only && only->kind == SCOperandKind::VirtualVector && address->GetSrcSize(0) == kDword) {
    image->CopySrcFrom(0, address, 0, c);
  } else {
    std::vector<uintptr_t> key{reinterpret_cast<uintptr_t>(current)};
    bool complete = true;
    for (uint32_t k = 0; k < parts; ++k) {
      const SCOperand* part = address->GetSrcOperand(k);
      if (!part) {
        complete = false;
        break;
      }
      key.push_back(reinterpret_cast<uintptr_t>(part));
      key.push_back(part->kind == SCOperandKind::Immediate ? part->valueLow : address->GetSrcOffset(k));
    }
    if (complete) {
      if (const auto it = addressMerges.find(key); it != addressMerges.end()) vaddr = it->second;
    }
    if (!vaddr) {
      address->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                         static_cast<uint16_t>(kDword * parts));
      Place(address);
      vaddr = address->GetDstOperand(0);
      if (complete) addressMerges.emplace(std::move(key), vaddr);
    }
    image->SetSrcOperand(0, vaddr, c);
  }

  // 8. Descriptors: the resource, then the sampler, each whole.
  for (int32_t d = 0; d < descriptors; ++d) {
    const auto irSrc = static_cast<uint32_t>(fixed + 1 + d);
    IRInst* def = DefinitionOf(inst->GetSourceInst(irSrc), inst->GetOperandSwizzleByte(irSrc, 0));
    SCOperand* descriptor = def ? BoundOperand(def, 0) : nullptr;
    if (!descriptor || descriptor->kind == SCOperandKind::VirtualVector) NotBuilt(inst);
    image->SetSrcOperand(static_cast<uint32_t>(1 + d), descriptor, c);
  }
  // 9. Anisotropy control: the sampler's filter field cleared when the
  // resource's own field (dword 3, bits 12-19) is 0.
  if (c->IsOption(Option::AnisoControlFiltering) && image->Class() == SCClass::ImageSample)
    image->SetSrcOperand(2, AnisoControlledSampler(image), c);
  if (const int32_t resource = GetResourceId(inst); resource >= 0 && resource < 256)
    HwLimits::MarkResourceUsed(static_cast<uint32_t>(resource), c);
  if (op == IrOp::IrFetchLoadExt) image->flags |= kSCInstBracket;

  // 4. Fields, channel enables and the result.
  auto* fields = static_cast<SCInstImage*>(image);
  fields->dimension = type;
  const bool samples = image->Class() == SCClass::ImageSample || image->Class() == SCClass::ImageGather4;
  if (samples && FetchResourceClass(inst) == kResourceClassUnnormalised) fields->unorm = 1;
  CopyIRFlags(inst, image);
  uint32_t resultDwords = 0;
  uint32_t firstDword = 0;  // the channel the result's first dword holds
  bool replicated = false;   // one dword every written channel reads
  if (roles & kGather) {
    const uint32_t component = FetchGatherComponent(inst);
    if (component >= kIrChannels) NotBuilt(inst);
    fields->channels[component] = 1;
    resultDwords = kIrChannels;
  } else if (IsCompareSample(op)) {
    fields->channels[0] = 1;
    resultDwords = 1;
    replicated = true;
  } else {
    for (int32_t ch = first; ch <= last; ++ch) fields->channels[ch] = 1;
    resultDwords = static_cast<uint32_t>(last - first + 1);
    firstDword = static_cast<uint32_t>(first);
  }
  image->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                   static_cast<uint16_t>(kDword * resultDwords));
  Place(image);
  SCOperand* result = image->GetDstOperand(0);
  if (!replicated && firstDword == static_cast<uint32_t>(first)) {
    BindWhole(inst, result);
    return;
  }
  if (replicated && first == last) {
    BindWhole(inst, result);
    return;
  }
  // Spread to the channels from the first written one, as readers expect.
  SCInst* spread = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  for (int32_t ch = first; ch <= last; ++ch) {
    const uint32_t dword = replicated ? 0 : static_cast<uint32_t>(ch) - firstDword;
    spread->SetSrcOperandPart(static_cast<uint32_t>(ch - first), result, static_cast<uint16_t>(kDword * dword), kDword,
                              c);
  }
  spread->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                    static_cast<uint16_t>(kDword * static_cast<uint32_t>(last - first + 1)));
  Place(spread);
  BindWhole(inst, spread->GetDstOperand(0));
}

// A sampler of the image instruction's own descriptors whose dword 0 drops
// the filter bits where the resource asks for none.
SCOperand* IRTranslator::AnisoControlledSampler(SCInst* image) {
  Compiler* c = compiler;
  SCOperand* resource = image->GetSrcOperand(1);
  SCOperand* sampler = image->GetSrcOperand(2);
  auto scalar = [&](SCOpcode op, uint16_t bytes) {
    SCInst* inst = SCOpcodeTableOf(c)->NewInst(c, op);
    inst->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), bytes);
    return inst;
  };
  SCInst* field = scalar(SCOpcode::s_bfe_u32, kDword);
  field->SetSrcOperandPart(0, resource, kAnisoResourceDword * kDword, kDword, c);
  field->SetSrcImmed(1, kAnisoFieldOffset | kAnisoFieldWidth << 16, c);
  Place(field);
  SCInst* masked = scalar(SCOpcode::s_and_b32, kDword);
  masked->SetSrcOperandPart(0, sampler, 0, kDword, c);
  masked->SetSrcImmed(1, kAnisoSamplerMask, c);
  Place(masked);
  auto* chosen = static_cast<SCInstConditional*>(scalar(SCOpcode::s_cmpsel_u32, kDword));
  chosen->condition = static_cast<int32_t>(SCCondition::Eq);
  chosen->SetSrcOperand(0, field->GetDstOperand(0), c);
  chosen->SetSrcImmed(1, 0, c);
  chosen->SetSrcOperand(2, masked->GetDstOperand(0), c);
  chosen->SetSrcOperandPart(3, sampler, 0, kDword, c);
  Place(chosen);
  SCInst* joined = scalar(SCOpcode::merge, kSamplerBytes);
  joined->SetSrcOperand(0, chosen->GetDstOperand(0), c);
  for (uint16_t k = 1; k < kSamplerBytes / kDword; ++k)
    joined->SetSrcOperandPart(k, sampler, static_cast<uint16_t>(k * kDword), kDword, c);
  Place(joined);
  return joined->GetDstOperand(0);
}

// 2. A derivative: each written channel's value in two lanes of its quad,
// the difference of the two.
void IRTranslator::TranslateDerivative(IRInst* inst) {
  Compiler* c = compiler;
  const bool dsx = inst->Opcode() == IrOp::IrDsx;
  const bool fine = inst->OpWord(kWordFineDerivative) != 0;
  const DerivativePatterns patterns = dsx ? (fine ? kFineDsx : kCoarseDsx) : (fine ? kFineDsy : kCoarseDsy);
  if (FirstWritten(inst) < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  const bool negate = inst->GetOperandNeg(1);
  const bool absolute = inst->GetOperandAbs(1);
  if (info->IsPS()) static_cast<SCShaderInfoPS*>(info)->derivatives = 1;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    std::array<SCOperand*, 2> lanes{};
    const std::array<uint32_t, 2> pattern = {patterns.first, patterns.second};
    for (uint32_t k = 0; k < lanes.size(); ++k) {
      auto* swizzle = static_cast<SCInstDataShare*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::ds_swizzle_b32));
      swizzle->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                         kDword);
      BindSourceChannel(inst, 1, swizzle, 0, ch);
      if (swizzle->GetSrcOperand(0) && swizzle->GetSrcOperand(0)->kind != SCOperandKind::VirtualVector &&
          swizzle->GetSrcOperand(0)->kind != SCOperandKind::Vgpr)
        swizzle->SetSrcOperand(0, TextureVectorCopy(swizzle, 0), c);
      swizzle->offset0 = static_cast<int32_t>(kQuadPermute | pattern[k]);
      Place(swizzle);
      lanes[k] = swizzle->GetDstOperand(0);
    }
    SCInst* sub = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_sub_f32);
    sub->SetSrcOperand(0, lanes[0], c);
    sub->SetSrcOperand(1, lanes[1], c);
    // The permute moves values unchanged: the modifiers apply to both.
    for (uint32_t s = 0; s < 2; ++s) {
      sub->SetSrcNeg(s, negate);
      sub->SetSrcAbs(s, absolute);
    }
    CopyIRFlags(inst, sub);
    BindResult(inst, sub, static_cast<int32_t>(ch), 0);
    Place(sub);
  }
}

// The cube-face coordinates a cube sample reads: per written channel one
// of the four face instructions, on the direction (x, y, z) that source
// 1's swizzle positions 2, 3 and 0 select.
void IRTranslator::TranslateCube(IRInst* inst) {
  Compiler* c = compiler;
  static constexpr std::array<O, kIrChannels> kFaceOps = {O::v_cubetc_f32, O::v_cubesc_f32, O::v_cubema_f32,
                                                          O::v_cubeid_f32};
  static constexpr std::array<uint32_t, 3> kDirection = {2, 3, 0};
  if (FirstWritten(inst) < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    SCInst* face = SCOpcodeTableOf(c)->NewInst(c, kFaceOps[ch]);
    CopyIRFlags(inst, face);
    BindResult(inst, face, static_cast<int32_t>(ch), 0);
    for (uint32_t s = 0; s < kDirection.size(); ++s) BindSourceChannel(inst, 1, face, s, kDirection[s]);
    Place(face);
  }
}

int32_t IRTranslator::EmitTexture(IRInst* inst, int32_t, Compiler*) {
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrDsx || op == IrOp::IrDsy) TranslateDerivative(inst);
  else TranslateTexture(inst);
  return 0;
}

}  // namespace orv::sc
