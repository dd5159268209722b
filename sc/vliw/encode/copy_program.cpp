// The copy program of a geometry shader: it reads each output register of a
// vertex back from the ring (a batch of registers per fetch clause) and
// exports them, positions first, parameters in bursts; with several streams
// each stream's part is skipped unless the vertex belongs to it.
#include <algorithm>
#include <bit>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kCfgSeveralStreams = 0x10000000;
constexpr int32_t kMaxCopyOutputs = 48;
constexpr int32_t kMaxBatchRegisters = 8;
constexpr int32_t kParamBurst = 16;
constexpr int32_t kStreamCount = 4;
constexpr uint32_t kExportPosition = 1;
constexpr uint32_t kExportParam = 2;
constexpr uint32_t kPositionVector0 = 60;
constexpr uint32_t kPositionVector1 = 61;
// Output kinds: the position, the clip and cull distances, and the extra
// position components (point size and its two neighbours).
constexpr int32_t kKindPosition = 0;
constexpr int32_t kKindMisc = 1;
constexpr int32_t kKindClip = 7;
constexpr int32_t kKindCull = 8;
constexpr int32_t kKindExtraZ = 17;
constexpr int32_t kKindExtraW = 18;

bool IsPositionClass(int32_t kind) {
  return kind == kKindPosition || kind == kKindMisc || kind == kKindClip || kind == kKindCull ||
         kind == kKindExtraZ || kind == kKindExtraW;
}
bool IsExtraPosition(int32_t kind) { return kind == kKindMisc || kind == kKindExtraZ || kind == kKindExtraW; }

}  // namespace

bool TovanMachineAssembler::CopySeveralStreams() const {
  // A chip that keeps one stream counter runs every stream-0 program as a
  // one-stream program, whatever streams the shader declared.
  return compiler_->cfg && (compiler_->cfg->flags[0] & kCfgSeveralStreams) != 0 && compiler_->chip &&
         compiler_->chip->GetConstantG() > 1;
}

void TovanMachineAssembler::BuildCopyProgram() {
  CFG* cfg = compiler_->cfg;
  HwLimits* chip = compiler_->chip;
  if (!cfg || !chip) compiler_->Fail(kStatusAssemblerContract, 0);
  // The geometry shader's declared outputs, one record each; the list is
  // refilled with what the copy program exports.
  CopyRecord local[kMaxCopyOutputs] = {};
  const int32_t n = std::clamp(chip->exportCount, 0, kMaxCopyOutputs);
  for (int32_t i = 0; i < n; ++i) {
    const ExportDescriptor& d = chip->exports[i];
    // An output declared without a channel mask is read and written whole.
    const auto mask = static_cast<uint32_t>(d.componentMask) & 0xfu;
    local[i] = CopyRecord{d.kind, mask != 0 ? mask : 0xfu, d.value, d.registerBytes[0], 0};
  }
  chip->exportCount = 0;
  copyExtraVector_ = false;
  for (int32_t i = 0; i < n; ++i) copyExtraVector_ = copyExtraVector_ || IsExtraPosition(local[i].kind);
  target_->copyStackEntries = 0;
  // The rasterised stream is stream 0.
  if (!CopySeveralStreams()) {
    EmitCopyStream(local, n, 0, true, false);
  } else {
    target_->copyStackEntries =
        target_->entriesPerPush + target_->extraEntriesWithoutFlag + target_->fixedExtraEntries;
    bool first = true;
    const int32_t streams = std::min(chip->GetConstantG(), kStreamCount);
    for (int32_t s = 0; s < streams; ++s) {
      if (!chip->IsStreamUsed(s)) continue;
      // The family keeps no output list of its own for the other streams.
      EmitCopyStream(s == 0 ? local : nullptr, s == 0 ? n : 0, static_cast<uint32_t>(s), s == 0, first);
      first = false;
    }
  }
  ++target_->copyProgramCount;
  EmitProgramTail(true);
}

void TovanMachineAssembler::EmitCopyStream(const CopyRecord* records, int32_t n, uint32_t stream, bool rasterised,
                                           bool first) {
  if (n <= 0) {
    if (rasterised) {
      EmitDummyPositionExport(true);
      EmitDummyParamExport(true);
    }
    return;
  }
  const bool multiStream = CopySeveralStreams();
  CodeStream& C = Cf(true);
  uint32_t select = 0, jump = 0;
  if (multiStream) {
    EmitStreamSelect(first, stream);
    select = C.size() - 1;
    jump = C.size();
    AppendNop(true);
    AppendNop(true);
  }
  CopyRecord sorted[kMaxCopyOutputs];
  bool anyPosition = false, anyOther = false;
  OrderCopyOutputs(records, n, rasterised, &anyPosition, &anyOther, sorted);
  if (rasterised) {
    if (!anyPosition) EmitDummyPositionExport(true);
    if (!anyOther) EmitDummyParamExport(true);
  }

  // Exports of the extra position components wait in a list of their own
  // until the position class is done.
  std::vector<uint32_t> pending;
  CopyOutput extras[kMaxCopyOutputs];
  int32_t extraCount = 0;
  int32_t v = 1;  // register 0 holds the ring address
  int32_t parameter = 0;
  int32_t secondVector = 0;
  const int32_t limit = std::min(target_->gprCount - 1, kMaxBatchRegisters);
  if (limit < 1) compiler_->Fail(kStatusRegisterBudget, static_cast<uint32_t>(target_->gprCount));
  auto startsRegister = [&](int32_t i) { return i == 0 || sorted[i].ringOffset != sorted[i - 1].ringOffset; };
  auto endsRegister = [&](int32_t i) { return i + 1 >= n || sorted[i + 1].ringOffset != sorted[i].ringOffset; };

  for (int32_t i = 0; i < n;) {
    RingRecord ring[kMaxBatchRegisters];
    int32_t k = 0;
    int32_t end = i;
    for (; end < n; ++end) {
      if (end == i || startsRegister(end)) {
        if (k == limit) break;
        ring[k++].offset = sorted[end].ringOffset;
      }
    }
    EmitRingFetchClause(ring, k, v, nullptr);
    target_->copyRegisterCount = std::max(target_->copyRegisterCount, v + k - 1);

    // Each output register of the batch lands in the next copy register.
    for (int32_t j = i, r = v; j < end; ++j) {
      sorted[j].valueRegister = r;
      if (endsRegister(j)) ++r;
    }
    if (rasterised) {
      uint32_t accumulated = 0;
      for (int32_t j = i; j < end; ++j) {
        CopyRecord& d = sorted[j];
        if (!IsPositionClass(d.kind)) {
          d.channelMask |= accumulated;
          int32_t left = 0;
          for (int32_t m = j; m < end; ++m) left += (m == j || startsRegister(m)) ? 1 : 0;
          EmitCopyParamBatches(&sorted[j], end - j, d.valueRegister, parameter, left, stream);
          parameter += left;
          break;
        }
        accumulated |= d.channelMask;
        if (IsExtraPosition(d.kind)) extras[extraCount++] = CopyOutput{d.kind, d.channelMask, d.valueRegister};
        if (d.kind == kKindClip || d.kind == kKindCull) {
          uint32_t& mask = d.kind == kKindClip ? target_->copyClipMask : target_->copyCullMask;
          for (uint32_t ch = 0; ch < 4; ++ch)
            if ((d.channelMask >> ch) & 1u) mask |= 1u << (ch + (secondVector > 0 ? 4 : 0));
        }
        if (endsRegister(j)) {
          const CopyRecord whole{d.kind, accumulated, d.order, d.ringOffset, d.valueRegister};
          if (d.kind == kKindPosition || d.kind == kKindClip || d.kind == kKindCull)
            EmitCopyPositionExport(whole, secondVector > 0, stream);
          if (d.kind == kKindClip || d.kind == kKindCull || d.kind == kKindExtraZ || d.kind == kKindExtraW) {
            const int32_t one = d.ringOffset;
            EmitCopyParamExports(&one, 1, parameter, d.valueRegister, 1, stream, &pending);
            chip()->AppendExportDescriptor(static_cast<uint32_t>(parameter), d.kind, d.order, accumulated, 0);
            ++parameter;
          }
          if (d.kind == kKindClip || d.kind == kKindCull) ++secondVector;
          accumulated = 0;
        }
        if (j + 1 >= n || !IsPositionClass(sorted[j + 1].kind)) {
          EmitCopyExports(extras, extraCount);
          extraCount = 0;
          AppendCfWords(pending.data(), static_cast<uint32_t>(pending.size() / 2));
          pending.clear();
        }
      }
    } else {
      for (int32_t j = i; j < end; ++j)
        if (endsRegister(j)) EmitStreamOut(sorted[j].ringOffset, sorted[j].valueRegister, stream, nullptr);
    }
    i = end;
    // Registers of the position class stay live while more of it follows.
    if (rasterised && i < n && IsPositionClass(sorted[i].kind)) v += k;
  }

  if (multiStream) {
    AppendNop(true);
    PatchStreamJumps(select, jump, C.size() - 1, C.size());
  }
}

void TovanMachineAssembler::EmitCopyParamBatches(const CopyRecord* records, int32_t n, int32_t firstRegister,
                                                 int32_t firstParameter, int32_t count, uint32_t stream) {
  // The distinct output registers in order, each with the union of its masks.
  struct Reg {
    int32_t ring;
    int32_t kind;
    int32_t order;
    uint32_t mask;
  };
  std::vector<Reg> regs;
  for (int32_t i = 0; i < n; ++i) {
    if (regs.empty() || regs.back().ring != records[i].ringOffset)
      regs.push_back(Reg{records[i].ringOffset, records[i].kind, records[i].order, 0});
    regs.back().mask |= records[i].channelMask;
  }
  const auto total = std::min<size_t>(regs.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t done = 0; done < total;) {
    // A burst takes no two registers that share a value modulo 32.
    int32_t batch[kParamBurst];
    int32_t m = 0;
    uint32_t seen = 0;
    while (done + static_cast<size_t>(m) < total && m < kParamBurst) {
      const auto bit = 1u << (static_cast<uint32_t>(regs[done + static_cast<size_t>(m)].ring) & 31u);
      if (seen & bit) break;
      seen |= bit;
      batch[m] = regs[done + static_cast<size_t>(m)].ring;
      ++m;
    }
    const int32_t q = firstParameter + static_cast<int32_t>(done);
    EmitCopyParamExports(batch, m, q, firstRegister + static_cast<int32_t>(done), m, stream, nullptr);
    for (int32_t i = 0; i < m; ++i) {
      const Reg& g = regs[done + static_cast<size_t>(i)];
      chip()->AppendExportDescriptor(static_cast<uint32_t>(q + i), g.kind, g.order, g.mask, 0);
    }
    done += static_cast<size_t>(m);
  }
}

void TovanMachineAssembler::EmitCopyParamExports(const int32_t* registers, int32_t m, int32_t parameter,
                                                 int32_t valueRegister, int32_t count,
                                                 uint32_t stream, std::vector<uint32_t>* list) {
  if (count <= 0) return;
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  enc.Set(EncField::ExpBarrier, w, 1);
  enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportFloat)));
  SetCf(EncField::ExpArrayBase, w, static_cast<uint64_t>(parameter));
  SetCf(EncField::ExpRwGpr, w, static_cast<uint64_t>(valueRegister));
  enc.Set(EncField::ExpSwizzleX, w, 0);
  enc.Set(EncField::ExpSwizzleY, w, 1);
  enc.Set(EncField::ExpSwizzleZ, w, 2);
  enc.Set(EncField::ExpSwizzleW, w, 3);
  enc.Set(EncField::ExpType, w, kExportParam);
  SetCf(EncField::ExpBurstCnt, w, static_cast<uint64_t>(count - 1));
  if (list) {
    list->push_back(w[0]);
    list->push_back(w[1]);
  } else {
    lastExport_[Prog(true)][kLastParam] = static_cast<int32_t>(AppendCf(true, w));
  }
  target_->paramExportCount = parameter + count;
  for (int32_t i = 0; i < m; ++i) EmitStreamOut(registers[i], valueRegister + i, stream, list);
}

void TovanMachineAssembler::EmitCopyPositionExport(const CopyRecord& record, bool secondVector, uint32_t stream) {
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  SetCf(EncField::ExpRwGpr, w, static_cast<uint64_t>(record.valueRegister));
  enc.Set(EncField::ExpSwizzleX, w, 0);
  enc.Set(EncField::ExpSwizzleY, w, 1);
  enc.Set(EncField::ExpSwizzleZ, w, 2);
  enc.Set(EncField::ExpSwizzleW, w, 3);
  enc.Set(EncField::ExpBarrier, w, 1);
  enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportFloat)));
  enc.Set(EncField::ExpType, w, kExportPosition);
  // Clip and cull distances follow the extra position vector when it is exported.
  uint32_t base = kPositionVector0;
  if (record.kind != kKindPosition) base = kPositionVector1 + (secondVector ? 1 : 0) + (copyExtraVector_ ? 1 : 0);
  enc.Set(EncField::ExpArrayBase, w, base);
  lastExport_[Prog(true)][kLastPosition] = static_cast<int32_t>(AppendCf(true, w));
  if (record.kind == kKindPosition) EmitStreamOut(record.ringOffset, record.valueRegister, stream, nullptr);
}

namespace {

// Component masks that are one run of channels.
constexpr bool kContiguousMask[16] = {true, true, true, true,  true,  false, true, true,
                                      true, false, false, false, true, false, true, true};
constexpr uint32_t kStreamWriteType = 0;
constexpr uint32_t kSelectInlineZero = 248;

uint32_t LowestChannel(uint32_t mask) {
  uint32_t f = 0;
  while (f < 4 && !((mask >> f) & 1u)) ++f;
  return f;
}

}  // namespace

bool TovanMachineAssembler::StreamsOut() const {
  return compiler_->chip && compiler_->chip->UsesOutputStreams(compiler_);
}

void TovanMachineAssembler::RotateChannels(uint32_t reg, uint32_t by, bool copyProgram) {
  const TovanLowLevelAssem& enc = Enc();
  const int32_t mov = HwOpcode(IrOp::IrMovFloat);
  if (mov < 0) compiler_->Fail(kStatusAssemblerContract, IrOp::IrMovFloat);
  CloseClause();
  // One group: every channel reads the register as it was.
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t w[2] = {};
    enc.Set(EncField::AluInst2, w, static_cast<uint32_t>(mov));
    enc.Set(EncField::AluDstGpr, w, reg);
    enc.Set(EncField::AluDstChan, w, c);
    enc.Set(EncField::AluWriteMask, w, 1);
    enc.Set(EncField::AluSrc0Sel, w, reg);
    enc.Set(EncField::AluSrc0Chan, w, (c + by) & 3u);
    enc.Set(EncField::AluSrc1Sel, w, kSelectInlineZero);
    enc.Set(EncField::AluLast, w, c == 3 ? 1 : 0);
    AppendAluWord(w, AluWordKind::EffectInstruction, copyProgram);
  }
  CloseClause();
}

void TovanMachineAssembler::EmitStreamOut(int32_t outputRegister, int32_t valueRegister, uint32_t stream,
                                          std::vector<uint32_t>* list) {
  if (!StreamsOut()) return;
  // Without the chip's declarations the writes cannot be made: fail rather
  // than drop them.
  if (!target_->streamOutKnown) compiler_->Fail(kStatusAssemblerContract, 0);
  const StreamOutElement* d = target_->streamOut;
  const uint32_t n = d ? target_->streamOutCount : 0;
  const TovanLowLevelAssem& enc = Enc();
  const bool copyProgram = shader_ && shader_->stageKind == 2;
  if (valueRegister < 0 || valueRegister > 127) compiler_->Fail(kStatusAssemblerContract, 0);
  const auto r = static_cast<uint32_t>(valueRegister);
  for (uint32_t i = 0; i < n;) {
    if (d[i].outputRegister != static_cast<uint32_t>(outputRegister) || d[i].stream != stream ||
        (d[i].componentMask & 15u) == 0) {
      ++i;
      continue;
    }
    // A run of declarations of one buffer at consecutive offsets whose
    // masks rise and stay one run of channels becomes one write.
    const uint32_t buffer = d[i].buffer;
    const uint32_t offset = d[i].dwordOffset;
    uint32_t mask = d[i].componentMask & 15u;
    uint32_t j = i + 1;
    for (; j < n; ++j) {
      const uint32_t t = d[j].componentMask & 15u;
      if (d[j].outputRegister != d[i].outputRegister || d[j].stream != stream || d[j].buffer != buffer ||
          uint64_t{d[j].dwordOffset} != uint64_t{offset} + (j - i) || t == 0 || (t & mask) != 0 || mask >= t ||
          !kContiguousMask[mask | t])
        break;
      mask |= t;
    }
    i = j;
    const int32_t opcode = enc.StreamWriteOpcode(static_cast<int32_t>(stream), static_cast<int32_t>(buffer));
    if (buffer > 3 || stream > 3 || opcode < 0) compiler_->Fail(kStatusAssemblerContract, buffer);
    uint32_t w[2] = {};
    enc.Set(EncField::ExpBarrier, w, 1);
    enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(opcode));
    enc.Set(EncField::ExpElemSize, w, 0);
    enc.Set(EncField::ExpType, w, kStreamWriteType);
    SetCf(EncField::ExpRwGpr, w, r);
    uint64_t base = offset;
    const uint32_t f = LowestChannel(mask);
    // The dwords from the first channel to the last: a declaration whose own
    // mask has a gap still reaches its last channel.
    uint32_t size = static_cast<uint32_t>(std::bit_width(mask)) - 1 - f;
    bool rotated = false;
    if (f > 0) {
      if (offset >= f) {
        // The write starts at channel x, f dwords earlier.
        base -= f;
        size += f;
      } else {
        // Channels rotated into each other around a word in a temporary
        // list would land out of order.
        if (list) compiler_->Fail(kStatusAssemblerContract, 0);
        RotateChannels(r, f, copyProgram);
        mask >>= f;
        rotated = true;
      }
    }
    SetCf(EncField::ExpArrayBase, w, base);
    SetCf(EncField::ExpArraySize, w, size);
    enc.Set(EncField::ExpCompMask, w, mask);
    if (list) {
      list->push_back(w[0]);
      list->push_back(w[1]);
    } else {
      AppendCf(copyProgram, w);
    }
    if (rotated) RotateChannels(r, (4u - f) & 3u, copyProgram);
  }
}

HwLimits* TovanMachineAssembler::chip() const {
  if (!compiler_->chip) compiler_->Fail(kStatusAssemblerContract, 0);
  return compiler_->chip;
}

}  // namespace orv::sc::vliw
