// The program information and both IL patchers over arbitrary token streams.
// Input: one stage byte, 24 option bytes, then little-endian tokens. Every run
// must end with a failure status or with a program the IL disassembler reads
// to its end; never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/pre_fragment_il_patcher.h"

namespace {

using namespace orv::backend;

// Must cover every byte DrawOptions takes: 13 single draws, 6 in the word loop and 4 for the two
// arrays. Raise it when added draws would pass it.
constexpr size_t kOptionBytes = 24;

struct FuzzContext final : PatchContext {
  int32_t family = 90;
  bool scalar = false;
  int32_t FamilyCode() const override { return family; }
  DriverConstantLayout ConstantLayout(int32_t kind) const override { return {kind * 64, 4}; }
  int32_t RenderTargetSlot(int32_t n) const override { return n; }
  bool ScalarOutputs() const override { return scalar; }
};

// Next() checks no bound, so the caller must check the size first. After the options are drawn, i
// marks where the tokens start.
struct Bytes {
  const uint8_t* p;
  size_t i = 0;
  uint8_t Next() { return p[i++]; }
};

// The order of draws is the input format: an added or removed Next() shifts the meaning of every
// later byte and the start of the program.
void DrawOptions(Bytes& b, PatchTargetOptions& o, FuzzContext& ctx, StageResourceMap& map) {
  uint8_t x = b.Next();
  o.fogOutput = x & 1;
  o.fogCoordinate = x >> 1 & 1;
  o.positionToTexCoord = x >> 2 & 1;
  o.smoothing = x >> 3 & 1;
  o.conditionalCoverage = x >> 4 & 1;
  o.divideByW = x >> 5 & 1;
  o.faceSelectsColor = x >> 6 & 1;
  o.twoSided = x >> 7 & 1;
  x = b.Next();
  o.fogEnable = x & 1;
  o.fogFromCoordinate = x >> 1 & 1;
  o.fogMode = x >> 2 & 3;
  o.fogInTexCoord = x >> 4 & 1;
  o.fogOutputEnable = x >> 5 & 1;
  o.pointSize = x >> 6 & 1;
  o.backColor = x >> 7 & 1;
  x = b.Next();
  o.vertexColorClamp = x & 1;
  o.fragmentColorClamp = x >> 1 & 1;
  o.alphaConversionA = x >> 2 & 1;
  o.alphaConversionB = x >> 3 & 1;
  o.constantPlacementMode = x >> 4 & 3;
  o.secondFlag = x >> 6 & 1;
  o.spriteTextureKill = x >> 7 & 1;
  x = b.Next();
  o.flatInterpolation = x & 1;
  o.keepAllOutputs = x >> 1 & 1;
  o.shadowEmulation = x >> 2 & 1;
  o.geometryOverride = x >> 3 & 1;
  o.edgeFlag = x >> 4 & 1;
  o.sqrtFloor = x >> 5 & 1;
  o.globalFlags = x >> 6 & 1;
  o.alphaTestEnable = x >> 7 & 1;
  // The signed cast lets negative values through: byte 0xF5 is -11, and -11 % 10 gives -1.
  o.alphaFunction = static_cast<int8_t>(b.Next()) % 10;
  o.alphaReferenceKey = static_cast<int8_t>(b.Next());
  o.spriteTexCoordIndex = b.Next() % 20;
  o.stippleModeBits = b.Next() & 15;
  o.colorBitDepth = b.Next() % 12;
  o.userClipPlaneMask = b.Next() & 0x3F;
  o.alphaTransformMode = b.Next() % 4;
  o.alphaTransformValues = {0.5f, 2.0f, 1.0f};
  x = b.Next();
  // The low three bits set the length: 3 gives {1, 1, 2}, and 0 leaves the vector empty, hence the
  // check before back().
  o.renderTargetRemap.assign(x & 7, 1);
  if (!o.renderTargetRemap.empty()) o.renderTargetRemap.back() = 2;
  x = b.Next();
  // Row values 6 and 7 wrap to 0 and 1. For 0xAD the row is 5, the column 21, the first swizzle
  // entry 1 and the last field 1.
  o.samplerFixups[(x & 7) % 6][x >> 3 & 31] = SamplerFixup{{x >> 3 & 3, 2, 3, 1}, x >> 7};
  ctx.family = (x & 3) == 0 ? 110 : 90;
  ctx.scalar = x >> 2 & 1;
  for (int w : {0, 3, 19, 21, 23, 25}) map.SetWord(w, b.Next() % 16);
  // Since C++17 the right side of an assignment is evaluated first, so the first byte drawn is the
  // value and the second the index.
  map.firstArray[b.Next() % 16] = b.Next() % 16;
  map.secondArray[b.Next() % 16] = b.Next() % 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kOptionBytes || size > (1u << 20)) return 0;
  Bytes b{data};
  const uint8_t stage = b.Next();
  PatchTargetOptions options;
  FuzzContext context;
  StageResourceMap map;
  DrawOptions(b, options, context, map);
  // One to three trailing bytes that do not fill a token are dropped.
  const size_t words = (size - b.i) / 4;
  std::vector<uint32_t> program(words);
  if (words) std::memcpy(program.data(), data + b.i, words * 4);
  // The IL disassembler has no reading for the two unnamed one-source opcodes
  // (74, 80), so a stream holding them cannot be checked by it: use mov there.
  for (uint32_t& w : program)
    if ((w & 0xFFFF) == 74 || (w & 0xFFFF) == 80) w = (w & ~0xFFFFu) | 71;

  // Built after the opcode substitution, so it is given the same tokens as the patcher.
  ILProgramInfo info(program, stage >> 7, map, stage >> 6 & 1);
  info.fogMode = options.fogMode;
  info.positionInput = 0;
  std::vector<LiteralDeclaration> literals;
  int32_t status;
  if ((stage & 7) == 0) {
    FragmentStageResult result;
    // The last argument takes stage bits 5 and 6 as 0, 2, 4 or 6; bit 6 also feeds the program
    // information above.
    FragmentILPatcher patcher(context, program, info, literals, options, result, stage >> 3 & 3,
                              0, stage >> 4 & 6);
    status = patcher.RunPasses();
  } else {
    // Zero took the other branch, so the low bits are 1 to 7 and the index 0 to 6; 6 and 7 select
    // 2 and 3 again.
    static constexpr int32_t kStages[] = {2, 3, 5, 6, 7, 2, 3};
    PreFragmentILPatcher patcher(context, program, info, literals, options,
                                 kStages[(stage & 7) - 1], stage >> 3 & 3);
    status = patcher.RunPasses();
  }
  if (status != 0) return 0;
  orv::il::IlDisasmOutcome outcome;
  orv::il::DisassembleIlText(program, &outcome);
  // Only truncation aborts; errorCount is not consulted here.
  if (outcome.truncated) std::abort();
  return 0;
}
