/*
 * Emits x86 helper routines into the pipeline's code buffer: triangle, line and point index
 * handling, index range, an fxsave and the clipper's arithmetic. svpFinishPipeline runs one
 * builder per slot through a shared Builder and stores code offsets, -1 for a routine that could
 * not be made; svpFixedRoutineEntry later turns an offset into an address. A routine takes one
 * pointer to a parameter block. The clipper reaches its routines through hooks that fill such a
 * block, look up the pipeline bound to the thread by SvpRoutineScope, and compute the result in
 * C++ when no routine can run.
 */
#include "svp/pipeline/svp_fixed_routines.h"

#include <cstddef>
#include <cstring>

#include "svp/pipeline/svp_register_file.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"

namespace orv::svp {

namespace {

// Operation numbers of the opcode table the routines use.
enum Op : uint32_t {
  kMov = 0, kMovImm = 1, kMovRegImm = 2, kMovzxWord = 3, kAdd = 5, kOr = 6, kXor = 7, kAnd = 8, kSub = 9,
  kCmp = 13, kTest = 14, kRet = 16, kPush = 17, kPop = 18, kJcc = 19, kCmov = 20, kSetcc = 21, kShl = 22,
  kTestImm = 31, kAndImm = 34, kOrImm = 35, kXorImm = 36, kAddImm = 37, kSubImm = 38, kCmpImm = 41, kJmp = 44,
  kAlign = 47, kOperandSize16 = 51, kAddps = 53, kSubps = 54, kMulps = 55, kShufps = 59, kXorps = 65,
  kMovaps = 67, kMovups = 68, kCmpps = 70, kMovhlps = 77, kMovlhps = 78, kMovmskps = 81, kAddss = 82,
  kSubss = 83, kDivss = 85, kMovss = 86, kCmpss = 87, kFxsave = 90, kMovd = 116, kMovqStore = 117,
  kMovqLoad = 118, kPunpcklbw = 120, kPunpcklwd = 121, kPcmpgtd = 126, kPackuswb = 129, kPackssdw = 134,
  kPand = 135, kPandn = 136, kPor = 137, kPxor = 138, kPsrad = 142, kPshufd = 147, kPshuflw = 148,
  kMovdqa = 151, kMovdqu = 152, kPaddw = 163, kPsubw = 164, kPmullw = 165, kPmulhw = 166,
  kStoreByte = kX86OpStoreByte, kLoadByte = kX86OpLoadByte,
};

// These are the x86 condition codes. A and B compare unsigned and serve vertex indices; LE, G and
// S read a signed result and serve counts and byte offsets, so a negative count ends or skips a
// loop.
enum Cond : uint32_t { kB = 2, kE = 4, kNe = 5, kA = 7, kS = 8, kLe = 0xE, kG = 0xF };
enum CmpPredicate : uint32_t { kCmpLt = 1 };

constexpr int32_t Ptr(int32_t r) { return 0x40 | r; }
constexpr int32_t Xmm(int32_t n) { return kX86Xmm0 + n; }
constexpr int32_t kEax = kX86Eax, kEcx = kX86Ecx, kEdx = kX86Edx, kEbx = kX86Ebx, kEsp = kX86Esp, kEbp = kX86Ebp,
                  kEsi = kX86Esi, kEdi = kX86Edi;

// Register-use masks of the builders; bit 31 would ask for a realigned stack,
// which no routine needs: none keeps vectors on its stack. Every routine
// keeps its block in ebp.
enum RegBit : uint32_t { kSaveEbx = 0x2, kSaveEsi = 0x10, kSaveEdi = 0x20, kSaveEbp = 0x40 };
// Begin looks at the four save bits alone, so a routine that writes ebx, esi, edi or ebp must have
// that register's bit here: 0x7F saves all four, 0x41 only ebp.
constexpr uint32_t kMaskTriangles = 0xF803F | kSaveEbp, kMaskLines = 0x7F, kMaskPoints = 0x77, kMaskFxsave = 0x41,
                   kMaskIndexRange = 0xB805D, kMaskClipParam = 0x78043, kMaskLerpColour = 0xF8041,
                   kMaskLerpVector = 0x38047, kMaskClipCode = 0x1F8047;

// Block offsets for the record's code mode.
struct PrimitiveOffsets {
  int32_t indexBase, indices, output, dataIn, dataOut, flagWords, positions, maxVertex, cullSense, count,
      clipCount, outputCount;
};
template <typename B>
constexpr PrimitiveOffsets PrimitiveOffsetsOf() {
  return {int32_t(offsetof(B, indexBase)),  int32_t(offsetof(B, indices)),         int32_t(offsetof(B, output)),
          int32_t(offsetof(B, primitiveDataIn)), int32_t(offsetof(B, primitiveDataOut)), int32_t(offsetof(B, flagWords)),
          int32_t(offsetof(B, positions)),  int32_t(offsetof(B, maxVertex)),       int32_t(offsetof(B, cullSense)),
          int32_t(offsetof(B, primitiveCount)), int32_t(offsetof(B, clipCount)),   int32_t(offsetof(B, outputCount))};
}
struct PointOffsets {
  int32_t indices, output, flagWords, indexBase, count, outputCount, maxVertex;
};
template <typename B>
constexpr PointOffsets PointOffsetsOf() {
  return {int32_t(offsetof(B, indices)),   int32_t(offsetof(B, output)), int32_t(offsetof(B, flagWords)),
          int32_t(offsetof(B, indexBase)), int32_t(offsetof(B, count)),  int32_t(offsetof(B, outputCount)),
          int32_t(offsetof(B, maxVertex))};
}
struct QuadOffsets {
  int32_t w0, w1, w2, w3;
};
struct ModeOffsets {
  PrimitiveOffsets primitive;
  PointOffsets point;
  QuadOffsets indexRange;  // minOut, maxOut, indices, count
  QuadOffsets clipParam;   // a, b, scale, t
  QuadOffsets lerpColour;  // a, b, t15, result
  QuadOffsets lerpVector;  // result, a, b, t
  QuadOffsets clipCode;    // flagWord, position, table, -
  int32_t fxsaveArea;
};
// Takes the offsets from the block types themselves, so a changed block field carries over to the
// emitted code. Builder picks P by the level's width: void* for 64-bit code, uint32_t for 32-bit
// code.
template <typename P>
ModeOffsets OffsetsOf() {
  using IR = SvpIndexRangeBlockOf<P>;
  using CP = SvpClipParamBlockOf<P>;
  using LC = SvpLerpColourBlockOf<P>;
  using LV = SvpLerpVectorBlockOf<P>;
  using CC = SvpClipCodeBlockOf<P>;
  return {PrimitiveOffsetsOf<SvpPrimitiveBlockOf<P>>(),
          PointOffsetsOf<SvpPointBlockOf<P>>(),
          {int32_t(offsetof(IR, minOut)), int32_t(offsetof(IR, maxOut)), int32_t(offsetof(IR, indices)),
           int32_t(offsetof(IR, count))},
          {int32_t(offsetof(CP, a)), int32_t(offsetof(CP, b)), int32_t(offsetof(CP, scale)), int32_t(offsetof(CP, t))},
          {int32_t(offsetof(LC, a)), int32_t(offsetof(LC, b)), int32_t(offsetof(LC, t15)),
           int32_t(offsetof(LC, result))},
          {int32_t(offsetof(LV, result)), int32_t(offsetof(LV, a)), int32_t(offsetof(LV, b)), int32_t(offsetof(LV, t))},
          {int32_t(offsetof(CC, flagWord)), int32_t(offsetof(CC, position)), int32_t(offsetof(CC, table)), 0},
          int32_t(offsetof(SvpFxsaveBlockOf<P>, area))};
}

constexpr X86Operand R(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand M(int32_t base, int32_t disp) { return {Ptr(base), X86ModeWord(kX86BaseDisp32), disp}; }
// [base + index x scale + disp]
constexpr X86Operand MI(int32_t base, int32_t index, uint32_t scale, int32_t disp) {
  const uint32_t mode = scale == 1   ? kX86BaseIndexDisp32
                        : scale == 2 ? kX86BaseIndex2Disp32
                        : scale == 4 ? kX86BaseIndex4Disp32
                                     : kX86BaseIndex8Disp32;
  return {Ptr(base), X86ModeWord(mode, uint32_t(Ptr(index))), disp};
}
constexpr X86Operand kNone{0, kX86NoOperand, 0};

// Emission of one routine at a time into the finish step's list.
class Builder {
 public:
  Builder(SvpPipelineState* state, SvpBuffer* list, SvpBuffer* scratch)
      : state_(state), ctx_(state->emitContext), list_(list), scratch_(scratch),
        is64_((ctx_->flags & kX86Level64) != 0),
        offsets_(is64_ ? OffsetsOf<void*>() : OffsetsOf<uint32_t>()) {}

  const ModeOffsets& O() const { return offsets_; }
  bool Sse2() const { return (ctx_->flags & kX86LevelSse2) != 0; }
  int32_t PtrBytes() const { return is64_ ? 8 : 4; }

  void E(uint32_t op, X86Operand dst, X86Operand src = kNone, uint32_t imm = 0) {
    X86EmitWithImm(ctx_, op, dst.reg, dst.mode, dst.disp, src.reg, src.mode, src.disp, imm, 0);
  }
  // The number the next record gets: a branch target.
  uint32_t Here() const { return ctx_->recordCount; }
  // The index is read before the record is added, so it names the jump itself. The target stays
  // open until Bind; a loop binds at once to a head taken earlier with Here, a skip waits for
  // BindHere at its landing point.
  uint32_t Branch(uint32_t cond) {
    const uint32_t at = uint32_t(X86RecordCount(list_));
    X86EmitDst(ctx_, kJcc, int32_t(cond), kX86Register, 0);
    return at;
  }
  uint32_t Jump() {
    const uint32_t at = uint32_t(X86RecordCount(list_));
    X86EmitDst(ctx_, kJmp, 0, kX86NoOperand, 0);
    return at;
  }
  void Bind(uint32_t at, uint32_t target) {
    if (at < X86RecordCount(list_)) svpBindBranch(&X86Records(list_)[at], target, 0);
  }
  void BindHere(uint32_t at) { Bind(at, Here()); }

  // Frame: pushes of the saved registers, the serial number in eax, the
  // locals rounded so the frame is a multiple of 16, and in 64-bit code the
  // block moved from the first argument register into ecx.
  bool Begin(uint32_t mask, uint32_t locals) {
    list_->length = 0;
    if (X86BeginProgram(ctx_, list_, 0, nullptr, 0, nullptr, nullptr, 0) != 0) return false;
    ++serial_;
    mask_ = mask;
    frameBytes_ = uint32_t(PtrBytes());
    for (const SaveReg& s : kSaves)
      if (mask_ & s.bit) {
        E(kPush, R(Ptr(s.reg)));
        frameBytes_ += uint32_t(PtrBytes());
      }
    E(kMovRegImm, R(kEax), kNone, serial_);
    // Rounds the locals up until return address, pushes and locals together are a multiple of 16.
    // Four pushes in 64-bit code make 40 bytes; 64 bytes of locals become 64 + 15 - (103 % 16) =
    // 72, for a frame of 112. In 32-bit code the 20 bytes give 76, for 96. Without locals the
    // frame is not rounded.
    locals_ = locals ? locals + 15 - ((frameBytes_ + locals - 1) % 16) : 0;
    if (locals_) E(kSubImm, R(Ptr(kEsp)), kNone, locals_);
    if (is64_) E(kMov, R(Ptr(kEcx)), R(Ptr(kEdi)));
    return true;
  }

  // Undoes the frame in the reverse order of Begin, encodes into scratch, patches the branches and
  // copies the finished bytes to the code buffer. Answers the routine's offset there, or -1 when a
  // step reports an error.
  int32_t End() {
    if (locals_) E(kAddImm, R(Ptr(kEsp)), kNone, locals_);
    for (size_t k = std::size(kSaves); k-- > 0;)
      if (mask_ & kSaves[k].bit) E(kPop, R(Ptr(kSaves[k].reg)));
    E(kRet, kNone);
    if (ctx_->error != 0) return -1;
    scratch_->length = 0;
    const size_t n = X86EncodeList(ctx_, list_, scratch_);
    if (ctx_->error != 0 || n == 0) return -1;
    X86PatchBranches(ctx_, list_);
    if (ctx_->error != 0) return -1;
    return Append(scratch_->data, n);
  }

  // Every routine starts 64-byte aligned; the gap is filled with int3.
  int32_t Append(const uint8_t* bytes, size_t n) {
    SvpBuffer& code = state_->codeBuffer;
    // A routine of 130 bytes takes 192, the last 62 of them int3. Offsets are handed out instead
    // of addresses because growing the buffer moves the code.
    const size_t rounded = (n + 63) & ~size_t{63};
    // Doubling: a grown buffer is a new executable block and a copy.
    if (code.length + rounded > size_t(INT32_MAX) || SvpBufferReserveAhead(&code, code.length + rounded) != 0) {
      state_->error = 1;
      return -1;
    }
    const size_t at = code.length;
    std::memcpy(code.data + at, bytes, n);
    std::memset(code.data + at + n, 0xCC, rounded - n);
    code.length += rounded;
    return int32_t(at);
  }

  // Loads and stores of pointer-size block words.
  void LoadPtr(int32_t reg, int32_t base, int32_t disp) { E(kMov, R(Ptr(reg)), M(base, disp)); }
  void StorePtr(int32_t base, int32_t disp, int32_t reg) { E(kMov, M(base, disp), R(Ptr(reg))); }
  // reg = min(reg, limit), unsigned.
  void Limit(int32_t reg, X86Operand limit) {
    E(kCmp, R(reg), limit);
    E(kCmov, R(reg), limit, kA);
  }
  void Store16(X86Operand dst, int32_t reg) {
    // The prefix applies to the record right after it, so these two must stay adjacent; the move
    // then writes just the low 16 bits.
    E(kOperandSize16, kNone);
    E(kMov, dst, R(reg));
  }

 private:
  struct SaveReg {
    uint32_t bit;
    int32_t reg;
  };
  static constexpr SaveReg kSaves[4] = {{kSaveEbx, kEbx}, {kSaveEbp, kEbp}, {kSaveEsi, kEsi}, {kSaveEdi, kEdi}};

  SvpPipelineState* state_;
  X86EmitContext* ctx_;
  SvpBuffer* list_;
  SvpBuffer* scratch_;
  bool is64_;
  ModeOffsets offsets_;
  uint32_t serial_ = 0;
  uint32_t mask_ = 0;
  uint32_t frameBytes_ = 0;
  uint32_t locals_ = 0;
};

// ---- Triangle and line lists -------------------------------------------------
// Frame locals of the list routines: the moving pointers and the counters.
enum ListLocal : int32_t {
  // Pointers get 8-byte slots in both code modes, so one layout serves both. The three limited
  // indices start at 48 and end at 60, inside kListLocals.
  kLocIndices = 0, kLocOutput = 8, kLocDataIn = 16, kLocDataOut = 24, kLocCount = 32, kLocClip = 36,
  kLocOutCount = 40, kLocFlagsOr = 44, kLocIndex0 = 48,
};
constexpr uint32_t kListLocals = 64;
constexpr uint32_t kRejectBits = kSvpClipReject, kClipBits = kSvpClipNeeded;

// Copies the block's moving words into the frame; jumps to the end when
// there is nothing to do. Answers the branch to bind at the end.
uint32_t ListPrologue(Builder& b, bool data) {
  const PrimitiveOffsets& o = b.O().primitive;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEax, kEbp, o.indices);
  b.StorePtr(kEsp, kLocIndices, kEax);
  b.LoadPtr(kEax, kEbp, o.output);
  b.StorePtr(kEsp, kLocOutput, kEax);
  if (data) {
    b.LoadPtr(kEax, kEbp, o.dataIn);
    b.StorePtr(kEsp, kLocDataIn, kEax);
    b.LoadPtr(kEax, kEbp, o.dataOut);
    b.StorePtr(kEsp, kLocDataOut, kEax);
  }
  b.E(kMov, R(kEax), M(kEbp, o.count));
  b.E(kMov, M(kEsp, kLocCount), R(kEax));
  b.E(kXor, R(kEax), R(kEax));
  // Both counters are cleared ahead of the count test because ListEpilogue stores them even when
  // the loop is skipped: an empty block reports 0 and 0.
  b.E(kMov, M(kEsp, kLocClip), R(kEax));
  b.E(kMov, M(kEsp, kLocOutCount), R(kEax));
  b.LoadPtr(kEsi, kEbp, o.flagWords);
  // A block without primitives touches nothing.
  b.E(kCmpImm, M(kEsp, kLocCount), kNone, 0);
  return b.Branch(kLe);
}

// Closes the loop: counts down, jumps back while primitives remain, then lands the empty-block
// branch and writes the counters back. The prologue's branch must land after the loop test but
// before the stores.
void ListEpilogue(Builder& b, uint32_t head, uint32_t toEnd) {
  const PrimitiveOffsets& o = b.O().primitive;
  b.E(kSubImm, M(kEsp, kLocCount), kNone, 1);
  b.Bind(b.Branch(kG), head);
  b.BindHere(toEnd);
  b.E(kMov, R(kEax), M(kEsp, kLocOutCount));
  b.E(kMov, M(kEbp, o.outputCount), R(kEax));
  b.E(kMov, R(kEax), M(kEsp, kLocClip));
  b.E(kMov, M(kEbp, o.clipCount), R(kEax));
}

// The emitted loop reads three indices, adds the base, limits them, combines their flag words,
// drops the triangle on reject or cull, and otherwise writes its indices and optional data byte.
// ebp holds the block and esi the flag words; the moving pointers sit in the frame, since the
// other registers are reused within a pass. The variant decides at build time which steps exist,
// so the loop has no tests for them.
int32_t BuildTriangles(Builder& b, const SvpTriangleVariant& v) {
  if (!b.Begin(kMaskTriangles, kListLocals)) return -1;
  const PrimitiveOffsets& o = b.O().primitive;
  const int32_t s = v.indexSize == 4 ? 4 : 2;
  const int32_t regs[3] = {kEax, kEbx, kEdx};
  const uint32_t toEnd = ListPrologue(b, v.primitiveData);
  b.E(kAlign, kNone, kNone, 64);
  const uint32_t head = b.Here();
  b.LoadPtr(kEdi, kEsp, kLocIndices);
  for (int32_t k = 0; k < 3; ++k) b.E(s == 2 ? kMovzxWord : kMov, R(regs[k]), M(kEdi, s * k));
  b.E(kAddImm, R(Ptr(kEdi)), kNone, uint32_t(3 * s));
  b.StorePtr(kEsp, kLocIndices, kEdi);
  // Index + base, limited to the maximum vertex index before any lookup.
  b.E(kMov, R(kEcx), M(kEbp, o.maxVertex));
  for (int32_t k = 0; k < 3; ++k) {
    // With base -2, index 5 becomes 3, while index 0 wraps to 0xFFFFFFFE and, compared unsigned,
    // is held at the maximum. The limited copy goes to the frame since the register is about to
    // take the flag word.
    b.E(kAdd, R(regs[k]), M(kEbp, o.indexBase));
    b.Limit(regs[k], R(kEcx));
    b.E(kMov, M(kEsp, kLocIndex0 + 4 * k), R(regs[k]));
  }
  for (int32_t k = 0; k < 3; ++k) b.E(kMov, R(regs[k]), MI(kEsi, regs[k], 4, 0));
  // eax collects the AND and ecx the OR of the three flag words. A bit left in the AND is set for
  // all three corners, so a reject bit there drops the triangle; a bit in the OR is set for at
  // least one. Words 1, 1 and 3 give AND 1 and OR 3.
  b.E(kMov, R(kEcx), R(kEax));
  b.E(kAnd, R(kEax), R(kEbx));
  b.E(kOr, R(kEcx), R(kEbx));
  b.E(kAnd, R(kEax), R(kEdx));
  b.E(kOr, R(kEcx), R(kEdx));
  uint32_t skips[2] = {~0u, ~0u};
  if (v.reject) {
    b.E(kTestImm, R(kEax), kNone, kRejectBits);
    skips[0] = b.Branch(kNe);
  }
  b.E(kMov, M(kEsp, kLocFlagsOr), R(kEcx));
  if (v.cull) {
    b.LoadPtr(kEcx, kEbp, o.positions);
    for (int32_t k = 0; k < 3; ++k) {
      b.E(kMov, R(kEax), M(kEsp, kLocIndex0 + 4 * k));
      b.E(kShl, R(kEax), kNone, 4);
      b.E(kMovups, R(Xmm(k)), MI(kEcx, kEax, 1, 0));
    }
    // The determinant of the (x, y, w) rows in lane 0 of xmm0.
    b.E(kShufps, R(Xmm(1)), R(Xmm(1)), 0x5C);
    // The first product holds Aw Bx Cy, Ay Bw Cx and Ax By Cw in lanes 0 to 2, the second Ay Bx
    // Cw, Ax Bw Cy and Aw By Cx. Their difference, summed over the three lanes, is the
    // determinant; lane 3 is not used. Corners (0,0), (1,0) and (0,1) with w = 1 give 1.
    b.E(kMovaps, R(Xmm(4)), R(Xmm(0)));
    b.E(kShufps, R(Xmm(0)), R(Xmm(0)), 0x07);
    b.E(kMovaps, R(Xmm(3)), R(Xmm(2)));
    b.E(kShufps, R(Xmm(2)), R(Xmm(2)), 0xF1);
    b.E(kMulps, R(Xmm(0)), R(Xmm(1)));
    b.E(kShufps, R(Xmm(4)), R(Xmm(4)), 0xF1);
    b.E(kMulps, R(Xmm(0)), R(Xmm(2)));
    b.E(kShufps, R(Xmm(3)), R(Xmm(3)), 0x07);
    b.E(kMulps, R(Xmm(4)), R(Xmm(1)));
    b.E(kMulps, R(Xmm(4)), R(Xmm(3)));
    b.E(kSubps, R(Xmm(0)), R(Xmm(4)));
    b.E(kMovaps, R(Xmm(1)), R(Xmm(0)));
    b.E(kShufps, R(Xmm(1)), R(Xmm(1)), 0xAA);
    b.E(kMovaps, R(Xmm(2)), R(Xmm(0)));
    b.E(kAddss, R(Xmm(0)), R(Xmm(1)));
    b.E(kShufps, R(Xmm(2)), R(Xmm(2)), 0x01);
    b.E(kAddss, R(Xmm(0)), R(Xmm(2)));
    // Bit 0 is the sign of lane 0. After the exclusive or with cullSense a clear bit drops the
    // triangle: with bit 0 of cullSense at 0, a determinant of 1 is culled and -1 is kept; with 1
    // it is the other way round. The other lanes' signs are masked off by the test.
    b.E(kMovmskps, R(kEcx), R(Xmm(0)));
    b.E(kXor, R(kEcx), M(kEbp, o.cullSense));
    b.E(kTestImm, R(kEcx), kNone, 1);
    skips[1] = b.Branch(kE);
  }
  // This form writes the indices without base or limit, marks no vertex and leaves the clip
  // counter at 0.
  if (v.unchanged) {
    // The indices as read: edi still points past them.
    for (int32_t k = 0; k < 3; ++k) b.E(s == 2 ? kMovzxWord : kMov, R(regs[k]), M(kEdi, s * (k - 3)));
  } else {
    for (int32_t k = 0; k < 3; ++k) b.E(kMov, R(regs[k]), M(kEsp, kLocIndex0 + 4 * k));
    // The register is cleared before the test, since xor changes the flags and setcc writes a
    // single byte. The marking follows setcc because it changes the flags too. ecx ends as 1 for a
    // triangle with a clip bit in the OR, else 0.
    b.E(kXor, R(kEcx), R(kEcx));
    b.E(kTestImm, M(kEsp, kLocFlagsOr), kNone, kClipBits);
    b.E(kSetcc, R(kEcx), kNone, kNe);
    if (v.mark)
      for (int32_t r : regs) b.E(kOrImm, MI(kEsi, r, 4, 0), kNone, kSvpVertexUsed);
    b.E(kAdd, M(kEsp, kLocClip), R(kEcx));
  }
  b.LoadPtr(kEcx, kEsp, kLocOutput);
  if (s == 2) {
    b.E(kShl, R(kEbx), kNone, 16);
    b.E(kOr, R(kEax), R(kEbx));
    b.E(kMov, M(kEcx, 0), R(kEax));
    b.Store16(M(kEcx, 4), kEdx);
  } else {
    for (int32_t k = 0; k < 3; ++k) b.E(kMov, M(kEcx, 4 * k), R(regs[k]));
  }
  b.E(kAddImm, R(Ptr(kEcx)), kNone, uint32_t(3 * s));
  b.StorePtr(kEsp, kLocOutput, kEcx);
  b.E(kAddImm, M(kEsp, kLocOutCount), kNone, 1);
  if (v.primitiveData) {
    b.LoadPtr(kEax, kEsp, kLocDataIn);
    b.E(kLoadByte, R(kEcx), M(kEax, 0));
    b.LoadPtr(kEdx, kEsp, kLocDataOut);
    b.E(kStoreByte, M(kEdx, 0), R(kEcx));
    b.E(kAddImm, R(Ptr(kEdx)), kNone, 1);
    b.StorePtr(kEsp, kLocDataOut, kEdx);
  }
  for (uint32_t skip : skips)
    if (skip != ~0u) b.BindHere(skip);
  // The input byte pointer advances for dropped triangles as well, so it stays in step with the
  // indices; with triangles 0 and 2 kept out of three, output bytes 0 and 1 are input bytes 0 and
  // 2.
  if (v.primitiveData) {
    b.LoadPtr(kEax, kEsp, kLocDataIn);
    b.E(kAddImm, R(Ptr(kEax)), kNone, 1);
    b.StorePtr(kEsp, kLocDataIn, kEax);
  }
  ListEpilogue(b, head, toEnd);
  return b.End();
}

// Follows the triangle loop with two indices and neither cull nor data bytes. The AND and OR are
// taken straight from memory, so eax and ebx keep the limited indices and need no copy in the
// frame. Without countClipped the block's clipCount comes back as 0.
int32_t BuildLines(Builder& b, uint32_t indexClass, bool mark, bool countClipped, bool reject) {
  if (!b.Begin(kMaskLines, kListLocals)) return -1;
  const PrimitiveOffsets& o = b.O().primitive;
  const int32_t s = indexClass ? 4 : 2;
  const uint32_t toEnd = ListPrologue(b, false);
  const uint32_t head = b.Here();
  b.LoadPtr(kEdi, kEsp, kLocIndices);
  b.E(s == 2 ? kMovzxWord : kMov, R(kEax), M(kEdi, 0));
  b.E(s == 2 ? kMovzxWord : kMov, R(kEbx), M(kEdi, s));
  b.E(kAddImm, R(Ptr(kEdi)), kNone, uint32_t(2 * s));
  b.StorePtr(kEsp, kLocIndices, kEdi);
  b.E(kMov, R(kEcx), M(kEbp, o.maxVertex));
  for (int32_t r : {kEax, kEbx}) {
    b.E(kAdd, R(r), M(kEbp, o.indexBase));
    b.Limit(r, R(kEcx));
  }
  b.E(kMov, R(kEdx), MI(kEsi, kEax, 4, 0));
  b.E(kMov, R(kEcx), R(kEdx));
  b.E(kAnd, R(kEdx), MI(kEsi, kEbx, 4, 0));
  b.E(kOr, R(kEcx), MI(kEsi, kEbx, 4, 0));
  uint32_t skip = ~0u;
  if (reject) {
    b.E(kTestImm, R(kEdx), kNone, kRejectBits);
    skip = b.Branch(kNe);
  }
  if (mark)
    for (int32_t r : {kEax, kEbx}) b.E(kOrImm, MI(kEsi, r, 4, 0), kNone, kSvpVertexUsed);
  if (countClipped) {
    b.E(kAndImm, R(kEcx), kNone, kClipBits);
    const uint32_t over = b.Branch(kE);
    b.E(kAddImm, M(kEsp, kLocClip), kNone, 1);
    b.BindHere(over);
  }
  b.LoadPtr(kEdi, kEsp, kLocOutput);
  if (s == 2) {
    b.Store16(M(kEdi, 0), kEax);
    b.Store16(M(kEdi, 2), kEbx);
  } else {
    b.E(kMov, M(kEdi, 0), R(kEax));
    b.E(kMov, M(kEdi, 4), R(kEbx));
  }
  b.E(kAddImm, R(Ptr(kEdi)), kNone, uint32_t(2 * s));
  b.StorePtr(kEsp, kLocOutput, kEdi);
  b.E(kAddImm, M(kEsp, kLocOutCount), kNone, 1);
  if (skip != ~0u) b.BindHere(skip);
  ListEpilogue(b, head, toEnd);
  return b.End();
}

// Unlike the list loops this one needs no frame locals: it counts the block's own count down and
// adds to outputCount without clearing it, so the caller sets both before a call. reject matters
// to the unindexed form only.
int32_t BuildPoints(Builder& b, bool indexed, uint32_t outputClass, bool reject) {
  if (!b.Begin(kMaskPoints, 0)) return -1;
  const PointOffsets& o = b.O().point;
  const int32_t e = outputClass ? 4 : 2;
  auto store = [&](int32_t reg) {
    if (e == 2)
      b.Store16(M(kEdi, 0), reg);
    else
      b.E(kMov, M(kEdi, 0), R(reg));
  };
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEdi, kEbp, o.output);
  b.LoadPtr(kEsi, kEbp, o.flagWords);
  b.E(kCmpImm, M(kEbp, o.count), kNone, 0);
  const uint32_t toEnd = b.Branch(kLe);
  if (indexed) {
    b.LoadPtr(kEbx, kEbp, o.indices);
    const uint32_t head = b.Here();
    b.E(e == 2 ? kMovzxWord : kMov, R(kEax), M(kEbx, 0));
    b.E(kAdd, R(kEax), M(kEbp, o.indexBase));
    b.Limit(kEax, M(kEbp, o.maxVertex));
    b.E(kMov, R(kEcx), MI(kEsi, kEax, 4, 0));
    // A flag word that is not zero skips the point, and a kept point has its word marked below. A
    // repeated index is therefore written once: indices 3, 3 and 5 with clear words give 3 and 5.
    b.E(kTest, R(kEcx), R(kEcx));
    const uint32_t skip = b.Branch(kNe);
    store(kEax);
    b.E(kAddImm, R(Ptr(kEdi)), kNone, uint32_t(e));
    b.E(kOrImm, MI(kEsi, kEax, 4, 0), kNone, kSvpVertexUsed);
    b.E(kAddImm, M(kEbp, o.outputCount), kNone, 1);
    b.BindHere(skip);
    b.E(kAddImm, R(Ptr(kEbx)), kNone, uint32_t(e));
    b.E(kSubImm, M(kEbp, o.count), kNone, 1);
    b.Bind(b.Branch(kG), head);
  } else {
    b.E(kXor, R(kEbx), R(kEbx));
    const uint32_t head = b.Here();
    b.E(kMov, R(kEax), M(kEsi, 0));
    b.E(kAddImm, R(Ptr(kEsi)), kNone, 4);
    // The number is stored before the test, but edi moves on only for a kept point, so a dropped
    // one is overwritten by its successor. If the last point is dropped, its number stays one
    // entry past the kept ones, outside outputCount.
    store(kEbx);
    b.E(kAddImm, R(kEbx), kNone, 1);
    uint32_t skip = ~0u;
    if (reject) {
      b.E(kTestImm, R(kEax), kNone, kClipBits);
      skip = b.Branch(kNe);
    }
    b.E(kOrImm, M(kEsi, -4), kNone, kSvpVertexUsed);
    b.E(kAddImm, R(Ptr(kEdi)), kNone, uint32_t(e));
    b.E(kAddImm, M(kEbp, o.outputCount), kNone, 1);
    if (skip != ~0u) b.BindHere(skip);
    b.E(kSubImm, M(kEbp, o.count), kNone, 1);
    b.Bind(b.Branch(kG), head);
  }
  b.BindHere(toEnd);
  return b.End();
}

// ---- Index range ------------------------------------------------------------------
// Signed compares on values biased by 0x80000000 order them as unsigned.
void MinInto(Builder& b, int32_t acc, int32_t x) {
  // Builds the mask acc > x in xmm3 and blends x where it is set with acc where it is clear, as
  // SSE2 has no 32-bit minimum. xmm3 and xmm6 are overwritten, so neither operand may be one of
  // them.
  b.E(kMovdqa, R(Xmm(3)), R(Xmm(acc)));
  b.E(kPcmpgtd, R(Xmm(3)), R(Xmm(x)));  // acc > x
  b.E(kMovdqa, R(Xmm(6)), R(Xmm(3)));
  b.E(kPand, R(Xmm(6)), R(Xmm(x)));
  b.E(kPandn, R(Xmm(3)), R(Xmm(acc)));
  b.E(kPor, R(Xmm(3)), R(Xmm(6)));
  b.E(kMovdqa, R(Xmm(acc)), R(Xmm(3)));
}
void MaxInto(Builder& b, int32_t acc, int32_t x) {
  b.E(kMovdqa, R(Xmm(3)), R(Xmm(x)));
  b.E(kPcmpgtd, R(Xmm(3)), R(Xmm(acc)));  // x > acc
  b.E(kMovdqa, R(Xmm(6)), R(Xmm(3)));
  b.E(kPand, R(Xmm(6)), R(Xmm(x)));
  b.E(kPandn, R(Xmm(3)), R(Xmm(acc)));
  b.E(kPor, R(Xmm(3)), R(Xmm(6)));
  b.E(kMovdqa, R(Xmm(acc)), R(Xmm(3)));
}

// Walks the indices from the end in groups of four, then takes a remaining pair and a remaining
// single, which is the first index. With seven 16-bit indices eax starts at 14, the loop loads at
// offset 6, the tail restores 6, the pair loads at 2 and the single at 0, so the loads stay inside
// the array. A count of 0 stores 0xFFFFFFFF as minimum and 0 as maximum.
int32_t BuildIndexRange(Builder& b, int32_t s) {
  if (!b.Sse2()) return -1;
  if (!b.Begin(kMaskIndexRange, 0)) return -1;
  const QuadOffsets& o = b.O().indexRange;
  constexpr int32_t kMax = 0, kMin = 1, kLoad = 2, kZero = 4, kBias = 5;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.E(kMovRegImm, R(kEax), kNone, 0x80000000u);
  b.E(kMovd, R(Xmm(kBias)), R(kEax));
  b.E(kPshufd, R(Xmm(kBias)), R(Xmm(kBias)), 0);
  b.E(kMovdqa, R(Xmm(kMax)), R(Xmm(kBias)));
  b.E(kMovRegImm, R(kEax), kNone, 0x7FFFFFFFu);
  b.E(kMovd, R(Xmm(kMin)), R(kEax));
  b.E(kPshufd, R(Xmm(kMin)), R(Xmm(kMin)), 0);
  b.E(kPxor, R(Xmm(kZero)), R(Xmm(kZero)));
  b.LoadPtr(kEsi, kEbp, o.w2);
  b.E(kMov, R(kEax), M(kEbp, o.w3));
  b.E(kShl, R(Ptr(kEax)), kNone, s == 4 ? 2 : 1);  // byte length
  auto fold = [&] {
    b.E(kPxor, R(Xmm(kLoad)), R(Xmm(kBias)));
    MinInto(b, kMin, kLoad);
    MaxInto(b, kMax, kLoad);
  };
  const uint32_t loop = b.Here();
  b.E(kSubImm, R(Ptr(kEax)), kNone, uint32_t(4 * s));
  const uint32_t toTail = b.Branch(kS);
  if (s == 4) {
    b.E(kMovdqu, R(Xmm(kLoad)), MI(kEsi, kEax, 1, 0));
  } else {
    b.E(kMovqLoad, R(Xmm(kLoad)), MI(kEsi, kEax, 1, 0));
    b.E(kPunpcklwd, R(Xmm(kLoad)), R(Xmm(kZero)));
  }
  fold();
  b.Bind(b.Jump(), loop);
  b.BindHere(toTail);
  b.E(kAddImm, R(Ptr(kEax)), kNone, uint32_t(4 * s));
  b.E(kTestImm, R(kEax), kNone, uint32_t(2 * s));
  const uint32_t noPair = b.Branch(kE);
  b.E(kSubImm, R(Ptr(kEax)), kNone, uint32_t(2 * s));
  if (s == 4) {
    b.E(kMovqLoad, R(Xmm(kLoad)), MI(kEsi, kEax, 1, 0));
  } else {
    b.E(kMovd, R(Xmm(kLoad)), MI(kEsi, kEax, 1, 0));
    b.E(kPunpcklwd, R(Xmm(kLoad)), R(Xmm(kZero)));
  }
  // The load leaves the upper two lanes zero, which would force the minimum to 0, so the pair is
  // copied there.
  b.E(kPshufd, R(Xmm(kLoad)), R(Xmm(kLoad)), 0x44);
  fold();
  b.BindHere(noPair);
  // 0x0E folds lanes 2 and 3 onto 0 and 1, then 0x01 folds lane 1 onto lane 0, where the result of
  // the four lanes ends up.
  for (uint32_t shuffle : {0x0Eu, 0x01u}) {
    b.E(kPshufd, R(Xmm(kLoad)), R(Xmm(kMin)), shuffle);
    MinInto(b, kMin, kLoad);
    b.E(kPshufd, R(Xmm(kLoad)), R(Xmm(kMax)), shuffle);
    MaxInto(b, kMax, kLoad);
  }
  b.E(kMovd, R(kEcx), R(Xmm(kMin)));
  b.E(kMovd, R(kEdx), R(Xmm(kMax)));
  // Flipping the top bit removes the bias, so the single index below is compared as read, with
  // unsigned conditions.
  b.E(kXorImm, R(kEcx), kNone, 0x80000000u);
  b.E(kXorImm, R(kEdx), kNone, 0x80000000u);
  // An odd count leaves the first index.
  b.E(kCmpImm, R(kEax), kNone, uint32_t(s));
  const uint32_t noSingle = b.Branch(kNe);
  b.E(s == 4 ? kMov : kMovzxWord, R(kEax), M(kEsi, 0));
  b.E(kCmp, R(kEax), R(kEcx));
  b.E(kCmov, R(kEcx), R(kEax), kB);
  b.E(kCmp, R(kEax), R(kEdx));
  b.E(kCmov, R(kEdx), R(kEax), kA);
  b.BindHere(noSingle);
  b.LoadPtr(kEax, kEbp, o.w0);
  b.E(kMov, M(kEax, 0), R(kEcx));
  b.LoadPtr(kEax, kEbp, o.w1);
  b.E(kMov, M(kEax, 0), R(kEdx));
  return b.End();
}

// ---- Clipper routines -----------------------------------------------------------------
int32_t BuildFxsave(Builder& b) {
  if (!b.Sse2()) return -1;
  if (!b.Begin(kMaskFxsave, 0)) return -1;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEax, kEbp, b.O().fxsaveArea);
  b.E(kFxsave, M(kEax, 0));
  return b.End();
}

// Computes t = da / (da - db) from the two end points' distances to the plane. For z = -w the
// distance is z + w: z = -2 and z = 0 with w = 1 give -1 and 1, so t = 0.5. The points must lie at
// different distances.
int32_t BuildClipParamZ(Builder& b, uint32_t j) {
  if (!b.Sse2()) return -1;
  if (!b.Begin(kMaskClipParam, 0)) return -1;
  const QuadOffsets& o = b.O().clipParam;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEax, kEbp, o.w0);
  b.LoadPtr(kEdx, kEbp, o.w1);
  b.E(kMovss, R(Xmm(0)), M(kEax, 8));
  b.E(kMovss, R(Xmm(1)), M(kEax, 12));
  b.E(kMovss, R(Xmm(2)), M(kEdx, 8));
  b.E(kMovss, R(Xmm(3)), M(kEdx, 12));
  int32_t result;
  if (j == 0) {  // z = -w
    b.E(kAddss, R(Xmm(0)), R(Xmm(1)));
    b.E(kAddss, R(Xmm(2)), R(Xmm(3)));
    b.E(kMovss, R(Xmm(1)), R(Xmm(0)));
    b.E(kSubps, R(Xmm(0)), R(Xmm(2)));
    b.E(kDivss, R(Xmm(1)), R(Xmm(0)));
    result = 1;
  } else {  // z = w
    b.E(kSubss, R(Xmm(0)), R(Xmm(1)));
    b.E(kSubss, R(Xmm(3)), R(Xmm(2)));
    b.E(kAddss, R(Xmm(3)), R(Xmm(0)));
    b.E(kDivss, R(Xmm(0)), R(Xmm(3)));
    result = 0;
  }
  b.LoadPtr(kEax, kEbp, o.w3);
  b.E(kMovss, M(kEax, 0), R(Xmm(result)));
  return b.End();
}

// i is 1 for x or 2 for y, j the side. The distances are scale x w + c for j = 0 and scale x w - c
// for j = 1, with lane 2(i - 1) + j of scale. For x = -3 and x = 1, w = 1 and scale 1 they are -2
// and 2, so t = 0.5.
int32_t BuildClipParam(Builder& b, uint32_t i, uint32_t j) {
  if (!b.Sse2()) return -1;
  if (!b.Begin(kMaskClipParam, 0)) return -1;
  static constexpr uint32_t kBroadcast[2][2] = {{0x00, 0x55}, {0xAA, 0xFF}};
  const QuadOffsets& o = b.O().clipParam;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEax, kEbp, o.w0);
  b.LoadPtr(kEdx, kEbp, o.w1);
  b.LoadPtr(kEcx, kEbp, o.w2);
  b.E(kMovups, R(Xmm(2)), M(kEax, 0));
  b.E(kMovups, R(Xmm(1)), M(kEdx, 0));
  b.E(kMovups, R(Xmm(3)), M(kEcx, 0));
  b.E(kPshufd, R(Xmm(3)), R(Xmm(3)), kBroadcast[i - 1][j]);
  b.E(kMovaps, R(Xmm(0)), R(Xmm(2)));
  b.E(kShufps, R(Xmm(2)), R(Xmm(1)), 0xFF);  // wa, wa, wb, wb
  if (i == 1)
    b.E(kMovlhps, R(Xmm(0)), R(Xmm(1)));  // xa, ya, xb, yb
  else
    b.E(kShufps, R(Xmm(0)), R(Xmm(1)), 0x55);  // ya, ya, yb, yb
  b.E(kMulps, R(Xmm(2)), R(Xmm(3)));
  b.E(j == 0 ? kAddps : kSubps, R(Xmm(2)), R(Xmm(0)));
  b.E(kMovhlps, R(Xmm(1)), R(Xmm(2)));
  b.E(kMovss, R(Xmm(0)), R(Xmm(2)));
  b.E(kSubss, R(Xmm(2)), R(Xmm(1)));
  b.E(kDivss, R(Xmm(0)), R(Xmm(2)));
  b.LoadPtr(kEax, kEbp, o.w3);
  b.E(kMovss, M(kEax, 0), R(Xmm(0)));
  return b.End();
}

int32_t BuildLerpColour(Builder& b) {
  if (!b.Sse2()) return -1;
  if (!b.Begin(kMaskLerpColour, 0)) return -1;
  const QuadOffsets& o = b.O().lerpColour;
  constexpr uint32_t kOneFixed = 0x7FFF;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  // t = 1.0 (32768) would read as -1 in a signed word: it is held at 32767.
  b.E(kMov, R(kEax), M(kEbp, o.w2));
  b.E(kMovRegImm, R(kEcx), kNone, kOneFixed);
  b.E(kCmp, R(kEax), R(kEcx));
  b.E(kCmov, R(kEax), R(kEcx), kA);
  b.E(kMovd, R(Xmm(3)), R(kEax));
  b.E(kPxor, R(Xmm(2)), R(Xmm(2)));
  b.E(kMovd, R(Xmm(0)), M(kEbp, o.w1));
  b.E(kMovd, R(Xmm(1)), M(kEbp, o.w0));
  b.E(kPshuflw, R(Xmm(3)), R(Xmm(3)), 0);
  b.E(kPunpcklbw, R(Xmm(0)), R(Xmm(2)));
  b.E(kPunpcklbw, R(Xmm(1)), R(Xmm(2)));
  b.E(kPsubw, R(Xmm(0)), R(Xmm(1)));
  b.E(kMovdqa, R(Xmm(4)), R(Xmm(0)));
  // A difference of up to 255 times a t of up to 32767 needs more than 16 bits, so the low and
  // high halves are computed apart and interleaved to 32 bits. For 10 towards 20 at t = 0x4000 the
  // product 163840 shifts down to 5, giving 15.
  b.E(kPmullw, R(Xmm(0)), R(Xmm(3)));
  b.E(kPmulhw, R(Xmm(4)), R(Xmm(3)));
  b.E(kPunpcklwd, R(Xmm(0)), R(Xmm(4)));
  b.E(kPsrad, R(Xmm(0)), kNone, 15);
  b.E(kPackssdw, R(Xmm(0)), R(Xmm(0)));
  b.E(kPaddw, R(Xmm(0)), R(Xmm(1)));
  b.E(kPackuswb, R(Xmm(0)), R(Xmm(0)));
  b.LoadPtr(kEax, kEbp, o.w3);
  b.E(kMovd, M(kEax, 0), R(Xmm(0)));
  return b.End();
}

// Needs no SSE2 test, as the body uses SSE instructions alone. t sits in the block by value, where
// the clip-parameter block has a pointer in that place.
int32_t BuildLerpVector(Builder& b) {
  if (!b.Begin(kMaskLerpVector, 0)) return -1;
  const QuadOffsets& o = b.O().lerpVector;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEax, kEbp, o.w1);
  b.LoadPtr(kEdx, kEbp, o.w2);
  b.E(kMovups, R(Xmm(0)), M(kEax, 0));
  b.E(kMovups, R(Xmm(1)), M(kEdx, 0));
  b.E(kMovss, R(Xmm(2)), M(kEbp, o.w3));
  b.E(kShufps, R(Xmm(2)), R(Xmm(2)), 0);
  b.E(kSubps, R(Xmm(1)), R(Xmm(0)));
  b.E(kMulps, R(Xmm(1)), R(Xmm(2)));
  b.E(kAddps, R(Xmm(0)), R(Xmm(1)));
  b.LoadPtr(kEax, kEbp, o.w0);
  b.E(kMovups, M(kEax, 0), R(Xmm(0)));
  return b.End();
}

// ORs the outcode into the word at flagWord, so bits set there before stay. The lane masks land in
// fixed places: left, right, bottom and top in bits 1 to 4, far in bit 6, guard band in bits 7 to
// 10. Position (2, 0, 3) with w = 1 sets 0x4 for right and 0x40 for far.
int32_t BuildClipCode(Builder& b) {
  if (!b.Sse2()) return -1;
  if (!b.Begin(kMaskClipCode, 0)) return -1;
  const QuadOffsets& o = b.O().clipCode;
  b.E(kMov, R(Ptr(kEbp)), R(Ptr(kEcx)));
  b.LoadPtr(kEax, kEbp, o.w1);
  b.LoadPtr(kEcx, kEbp, o.w2);
  b.E(kMovups, R(Xmm(0)), M(kEax, 0));
  b.E(kMovups, R(Xmm(1)), M(kEcx, 0));
  b.E(kPshufd, R(Xmm(2)), R(Xmm(0)), 0xFF);  // w
  b.E(kPshufd, R(Xmm(5)), R(Xmm(0)), 0x50);  // x, x, y, y
  b.E(kPshufd, R(Xmm(3)), R(Xmm(0)), 0xAA);  // z
  b.E(kPshufd, R(Xmm(0)), R(Xmm(0)), 0x50);
  b.E(kMulps, R(Xmm(0)), R(Xmm(1)));
  b.E(kMovups, R(Xmm(1)), M(kEcx, 32));
  b.E(kXorps, R(Xmm(5)), R(Xmm(1)));
  // v > w as w < v: false for NaN, as the scalar outcode.
  b.E(kMovaps, R(Xmm(4)), R(Xmm(2)));
  b.E(kCmpps, R(Xmm(4)), R(Xmm(0)), kCmpLt);
  b.E(kMovmskps, R(kEax), R(Xmm(4)));
  b.E(kMovaps, R(Xmm(4)), R(Xmm(2)));
  b.E(kCmpps, R(Xmm(4)), R(Xmm(5)), kCmpLt);
  b.E(kMovmskps, R(kEdx), R(Xmm(4)));
  b.E(kShl, R(kEax), kNone, 7);
  b.E(kCmpss, R(Xmm(2)), R(Xmm(3)), kCmpLt);
  b.E(kMovmskps, R(kEcx), R(Xmm(2)));
  // cmpss changes lane 0 alone; the upper lanes still hold w and contribute its sign, so they are
  // masked away.
  b.E(kAndImm, R(kEcx), kNone, 1);
  b.E(kShl, R(kEcx), kNone, 5);
  b.E(kOr, R(kEdx), R(kEcx));
  b.E(kShl, R(kEdx), kNone, 1);
  b.LoadPtr(kEcx, kEbp, o.w0);
  b.E(kOr, R(kEax), M(kEcx, 0));
  b.E(kOr, R(kEax), R(kEdx));
  b.E(kMov, M(kEcx, 0), R(kEax));
  return b.End();
}

// Triangle variants in slot order: (cull, reject, unchanged, mark).
struct TriangleBase {
  bool cull, reject, unchanged, mark;
};
// The position in this table is part of the slot number, so reordering rows renumbers the
// routines. No row combines unchanged with mark.
constexpr TriangleBase kTriangleBases[11] = {
    {1, 1, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1},
    {0, 0, 0, 1}, {1, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0},
};

constexpr bool kHostIs64 = sizeof(void*) == 8;
thread_local const SvpPipelineState* tRoutinePipeline = nullptr;

}  // namespace

uint32_t svpTriangleSlot(const SvpTriangleVariant& v) {
  for (uint32_t base = 0; base < 11; ++base) {
    const TriangleBase& t = kTriangleBases[base];
    if (t.cull == v.cull && t.reject == v.reject && t.unchanged == v.unchanged && (v.unchanged || t.mark == v.mark))
      return kSvpSlotTriangles + base + 11 * (v.indexSize == 4) + 22 * v.primitiveData;
  }
  return kSvpSlotTriangles;
}

// Inverse of svpTriangleSlot for slots counted from 0 to 43. Slot 37 is row 37 % 11 = 4, has
// 4-byte indices as 37 / 11 = 3 is odd, and carries primitive data as it is at least 22.
SvpTriangleVariant svpTriangleVariantOf(uint32_t slot) {
  const TriangleBase& t = kTriangleBases[slot % 11];
  return {(slot / 11) % 2 ? 4u : 2u, t.cull, t.reject, t.unchanged, t.mark, slot >= 22};
}

uint32_t svpLineSlot(uint32_t indexSize, bool mark, bool countClipped, bool reject) {
  return kSvpSlotLines + 8 * (indexSize == 4) + 4 * mark + 2 * countClipped + reject;
}

uint32_t svpPointSlot(bool indexed, uint32_t elementSize, bool reject) {
  return kSvpSlotPoints + 4 * !indexed + 2 * (elementSize == 4) + reject;
}

// Builds the whole set and fills fixedRoutines. Answers 3 when a buffer cannot be had, 1 when a
// required routine is missing, and 0 otherwise; below SSE nothing is built, the offsets stay -1
// and the answer is still 0.
int svpFinishPipeline(SvpPipelineState* state) {
  X86EmitContext* ctx = state->emitContext;
  const uint32_t finishing = ctx->flags & kX86LevelFinishing;
  // The finishing bits are off while the routines are emitted and go back on at the end, on the
  // failure paths too.
  ctx->flags &= ~uint32_t{kX86LevelFinishing};
  constexpr size_t kWorkBytes = 16200;
  SvpBuffer list, scratch;
  int status = 0;
  if (svpInitBuffer(&list, *state->callbacks) != 0 || SvpBufferReserve(&list, kWorkBytes) != 0 ||
      svpInitBuffer(&scratch, *state->callbacks) != 0 ||
      SvpBufferReserve(&scratch, kWorkBytes) != 0) {
    status = 3;
  }
  for (int32_t& r : state->fixedRoutines) r = -1;
  if (status == 0 && (ctx->flags & kX86LevelSse)) {
    Builder b(state, &list, &scratch);
    int32_t* slot = state->fixedRoutines;
    for (uint32_t k = 0; k < 44; ++k) slot[kSvpSlotTriangles + k] = BuildTriangles(b, svpTriangleVariantOf(k));
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t mark = 0; mark < 2; ++mark)
        for (uint32_t count = 0; count < 2; ++count)
          for (uint32_t reject = 0; reject < 2; ++reject)
            slot[svpLineSlot(c ? 4 : 2, mark, count, reject)] = BuildLines(b, c, mark, count, reject);
    for (uint32_t notIndexed = 0; notIndexed < 2; ++notIndexed)
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t reject = 0; reject < 2; ++reject)
          slot[svpPointSlot(!notIndexed, c ? 4 : 2, reject)] = BuildPoints(b, !notIndexed, c, reject);
    slot[kSvpSlotFxsave] = BuildFxsave(b);
    slot[kSvpSlotIndexRange2] = BuildIndexRange(b, 2);
    slot[kSvpSlotIndexRange4] = BuildIndexRange(b, 4);
    // Planes 0 and 1 are the z pair, 2 and 3 x, 4 and 5 y, the order ClipParamHook uses.
    for (uint32_t i = 0; i < 3; ++i)
      for (uint32_t j = 0; j < 2; ++j)
        slot[kSvpSlotClipParam + 2 * i + j] = i == 0 ? BuildClipParamZ(b, j) : BuildClipParam(b, i, j);
    slot[kSvpSlotLerpColour] = BuildLerpColour(b);
    slot[kSvpSlotLerpVector] = BuildLerpVector(b);
    slot[kSvpSlotClipCode] = BuildClipCode(b);
    // Slots from kSvpRequiredSlots on may stay at -1; svpBindClipperRoutines leaves out hooks
    // without a routine.
    for (uint32_t k = 0; k < kSvpRequiredSlots; ++k)
      if (slot[k] < 0) status = 1;
    // A code buffer that could not grow lost every routine: an allocation failure.
    if (state->error != 0 || !state->codeBuffer.data) {
      for (int32_t& r : state->fixedRoutines) r = -1;
      status = 3;
    }
  }
  ctx->list = nullptr;
  ctx->error = 1;
  svpReleaseBuffer(&list);
  svpReleaseBuffer(&scratch);
  ctx->flags |= finishing;
  return status;
}

int svpApplyDenormalsProbe(X86EmitContext* emit, const SvpPipelineState* state) {
  if (svpProbeDenormalsAreZero(state)) emit->flags |= kX86LevelDenormalsZero;
  return 0;
}

void* svpFixedRoutineEntry(const SvpPipelineState* state, uint32_t slot) {
  // Null tells the hooks to use their own code. The address holds until the code buffer grows, so
  // it is looked up for a call rather than kept.
  if (!state || slot >= kSvpFixedRoutineCount || !state->emitContext) return nullptr;
  const int32_t offset = state->fixedRoutines[slot];
  if (offset < 0 || !state->codeBuffer.data || size_t(offset) >= state->codeBuffer.length) return nullptr;
  const bool record64 = (state->emitContext->flags & kX86Level64) != 0;
  if (record64 != kHostIs64) return nullptr;
  return state->codeBuffer.data + offset;
}

// ---- The clipper's hooks ------------------------------------------------------------
SvpRoutineScope::SvpRoutineScope(const SvpPipelineState* state) : previous_(tRoutinePipeline) {
  // The previous binding is kept and put back by the destructor, so scopes can nest if they end in
  // reverse order on the thread that opened them.
  tRoutinePipeline = state;
}
SvpRoutineScope::~SvpRoutineScope() { tRoutinePipeline = previous_; }

namespace {

template <typename Block>
bool RunSlot(uint32_t slot, Block* block) {
  auto* fn = reinterpret_cast<void (*)(Block*)>(svpFixedRoutineEntry(tRoutinePipeline, slot));
  if (!fn) return false;
  fn(block);
  return true;
}

// Plane p of the clipper is fixed routine 71 + p; without it the same formula runs here.
template <uint32_t P>
void ClipParamHook(const float* a, const float* b, const float* scale, float* t) {
  SvpClipParamBlock block{a, b, scale, t};
  if (RunSlot(kSvpSlotClipParam + P, &block)) return;
  float da, db;
  if constexpr (P == 0) {
    da = a[2] + a[3];
    db = b[2] + b[3];
  } else if constexpr (P == 1) {
    da = a[2] - a[3];
    db = -(b[3] - b[2]);
  } else {
    constexpr uint32_t c = P < 4 ? 0 : 1;
    const float k = scale[P - 2];
    da = (P % 2 == 0) ? k * a[3] + a[c] : k * a[3] - a[c];
    db = (P % 2 == 0) ? k * b[3] + b[c] : k * b[3] - b[c];
  }
  *t = da / (da - db);
}

void LerpColourHook(uint32_t a, uint32_t b, uint32_t t15, uint32_t* out) {
  SvpLerpColourBlock block{a, b, t15, out};
  if (RunSlot(kSvpSlotLerpColour, &block)) return;
  // Same hold and the same downward shift as the emitted routine, so both paths agree channel by
  // channel: 20 towards 10 at 0x4000 is 20 + (-163840 >> 15) = 15.
  const int32_t t = int32_t(t15 > 0x7FFF ? 0x7FFF : t15);
  uint32_t result = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const int32_t ca = int32_t((a >> (8 * k)) & 0xFF), cb = int32_t((b >> (8 * k)) & 0xFF);
    int32_t v = ca + (((cb - ca) * t) >> 15);
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    result |= uint32_t(v) << (8 * k);
  }
  *out = result;
}

void LerpVectorHook(float* out, const float* a, const float* b, float t) {
  SvpLerpVectorBlock block{out, a, b, t};
  if (RunSlot(kSvpSlotLerpVector, &block)) return;
  for (uint32_t c = 0; c < 4; ++c) out[c] = a[c] + (b[c] - a[c]) * t;
}

void ClipCodeHook(uint32_t* outcode, const float* position, const float* guardBand) {
  // Entries 0 to 3 are the guard band and 8 to 11 the sign masks the routine reads at byte 32; 4
  // to 7 stay zero.
  alignas(16) float table[12] = {guardBand[0], guardBand[1], guardBand[2], guardBand[3]};
  constexpr uint32_t kSigns[4] = {0x80000000u, 0, 0x80000000u, 0};
  std::memcpy(table + 8, kSigns, sizeof kSigns);
  SvpClipCodeBlock block{outcode, position, table};
  if (RunSlot(kSvpSlotClipCode, &block)) return;
  const float w = position[3];
  uint32_t code = 0;
  if (-position[0] > w) code |= kSvpOutLeft;
  if (position[0] > w) code |= kSvpOutRight;
  if (-position[1] > w) code |= kSvpOutBottom;
  if (position[1] > w) code |= kSvpOutTop;
  if (position[2] > w) code |= kSvpOutFar;
  for (uint32_t k = 0; k < 4; ++k)
    if (guardBand[k] * position[k / 2] > w) code |= kSvpOutGuardLeft << k;
  *outcode |= code;
}

}  // namespace

void svpBindClipperRoutines(SvpPipelineState* state) {
  SvpClipperRoutines& g = state->clipper.generated;
  // Hooks without a routine stay null. The offsets must be final, so svpFinishPipeline has to run
  // first.
  g = SvpClipperRoutines{};
  auto have = [&](uint32_t slot) { return state->fixedRoutines[slot] >= 0; };
  constexpr void (*kParams[6])(const float*, const float*, const float*, float*) = {
      ClipParamHook<0>, ClipParamHook<1>, ClipParamHook<2>, ClipParamHook<3>, ClipParamHook<4>, ClipParamHook<5>};
  for (uint32_t p = 0; p < 6; ++p)
    if (have(kSvpSlotClipParam + p)) g.clipParam[p] = kParams[p];
  if (have(kSvpSlotLerpColour)) g.lerpColor = LerpColourHook;
  if (have(kSvpSlotLerpVector)) g.lerpVector = LerpVectorHook;
  if (have(kSvpSlotClipCode)) g.clipCode = ClipCodeHook;
}

}  // namespace orv::svp
