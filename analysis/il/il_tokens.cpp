/*
 * Packs IL instructions and operands into 32-bit words and decodes operands back out of a word
 * stream. Each record pairs its word fields with a presence mask: the Init methods and Decode set
 * bits in it, and the emit helpers write the words whose bits are set, in stream order. Flag bits
 * inside a token announce the words that follow, so token and mask have to change together.
 * AppendTo empties the record after writing, while AppendToVector and WriteWords leave it as it
 * was.
 */
#include "analysis/il/il_tokens.h"

#include <utility>

#include "analysis/il/il_gl_operand.h"

namespace orv::il {
namespace {

constexpr uint32_t kOpLoad = 134, kOpResinfo = 135, kOpBufinfo = 318, kOpLoadFptr = 351;
constexpr uint32_t kOpNrm = 76, kOpMoveComponents = 74, kOpMova = 72, kOpDclInput = 126;

// Opcodes whose zero-operation control starts as "inf_else_max".
constexpr uint32_t kZeroOpInfElseMax[] = {32, 58, 60, 61, 81, 85, 159, 177, 208};
// Sampling opcodes that take the "_prt" extension.
constexpr uint32_t kPrtSampling[] = {136, 137, 138, 139, 140, 292, 293, 294};

template <size_t N>
constexpr bool Contains(const uint32_t (&set)[N], uint32_t v) {
  for (uint32_t x : set)
    if (x == v) return true;
  return false;
}

constexpr uint32_t kTokenBit28 = 1u << 28, kTokenBit29 = 1u << 29, kTokenBit31 = 1u << 31;

// Present words of each record in stream order.
template <typename Put>
void EmitInstruction(const IlInstruction& r, Put put) {
  if (r.presence & IlInstruction::kToken) put(r.token);
  if (r.presence & IlInstruction::kExtension) put(r.extensionWord);
  if (r.presence & IlInstruction::kType) put(r.typeWord);
  if (r.presence & IlInstruction::kOffset) put(r.offsetWord);
}

template <typename Put>
void EmitDestination(const IlDstOperand& r, Put put) {
  using D = IlDstOperand;
  // The order of this list is the stream order and has to match the order in which Decode takes
  // the words; moving an entry breaks the round trip.
  const std::pair<uint32_t, uint32_t> fields[] = {
      {D::kToken, r.token},         {D::kModifier, r.modifier},
      {D::kRelative, r.relativeWord}, {D::kAddress, r.addressToken},
      {D::kAddressModifier, r.addressModifier}, {D::kImmediate, r.immediate},
      {D::kDimension, r.dimension}};
  for (const auto& [bit, word] : fields)
    if (r.presence & bit) put(word);
}

template <typename Put>
void EmitSource(const IlSrcOperand& r, Put put) {
  using S = IlSrcOperand;
  // The first six entries describe the operand itself; from the dimension word on, the same
  // pattern repeats for the second index. The trailing word is not part of this form.
  const std::pair<uint32_t, uint32_t> fields[] = {
      {S::kToken, r.token},
      {S::kModifier, r.modifier},
      {S::kRelative, r.relativeWord},
      {S::kAddress, r.addressToken},
      {S::kAddressModifier, r.addressModifier},
      {S::kImmediate, r.immediate},
      {S::kDimension, r.dimension},
      {S::kDimModifier, r.dimModifier},
      {S::kDimRelative, r.dimRelativeWord},
      {S::kDimAddress, r.dimAddressToken},
      {S::kDimAddressModifier, r.dimAddressModifier},
      {S::kDimImmediate, r.dimImmediate}};
  for (const auto& [bit, word] : fields)
    if (r.presence & bit) put(word);
}

}  // namespace

// Each component gets four bits, the selector in the low three and its negate flag on top.
// Selectors 0, 1, 2, 3 without flags give 0x3210, and negating x makes that 0x3218.
void IlMakeSrcModifier(uint32_t* out, uint32_t selX, uint32_t selY, uint32_t selZ, uint32_t selW,
                       uint32_t negX, uint32_t negY, uint32_t negZ, uint32_t negW, uint32_t abs,
                       uint32_t x2, uint32_t clamp) {
  *out = (selX & 7) | (negX & 1) << 3 | (selY & 7) << 4 | (negY & 1) << 7 | (selZ & 7) << 8 |
         (negZ & 1) << 11 | (selW & 7) << 12 | (negW & 1) << 15 | (x2 & 1) << 18 |
         (abs & 1) << 20 | (clamp & 1) << 24;
}

// Two bits per component from x upwards, then clamp in bit 8: mode 1 for all four gives 0x55, or
// 0x155 with clamp.
void IlMakeDstModifier(uint32_t* out, uint32_t modeX, uint32_t modeY, uint32_t modeZ,
                       uint32_t modeW, uint32_t clamp) {
  *out = (modeX & 3) | (modeY & 3) << 2 | (modeZ & 3) << 4 | (modeW & 3) << 6 | (clamp & 1) << 8;
}

void IlInstruction::Init(uint32_t opcode, const GlOperandView* operand) {
  *this = IlInstruction{};
  token = opcode & 0xFFFF;
  presence = kToken;
  // The special cases compare the full opcode argument, not the masked token, so a value with bits
  // above 15 set matches none of them.
  if (Contains(kZeroOpInfElseMax, opcode)) {
    token |= 3u << 16;
  } else if (opcode == kOpNrm) {
    token |= 3u << 16;
    // A fourth selector reading constant 1 means a three-component normalise.
    if (!operand || IlBits(operand->SwizzleWord(), 9, 3) != 5) token |= 1u << 18;
  } else if (opcode == kOpMoveComponents) {
    // The field stores the count minus one: three components give 2 << 16. A null operand or a
    // count outside 1 to 4 leaves the field zero, which reads the same as one component.
    int count = operand ? operand->ComponentCount() : 0;
    if (count >= 1 && count <= 4) token |= static_cast<uint32_t>(count - 1) << 16;
  }
}

// Works in two stages: first the common token layout with its optional words, then a switch that
// rewrites the token for opcodes with a different layout. Bits 28, 29 and 31 announce the type,
// offset and extension words, so each is set along with its presence bit. idOffset matters only to
// kOpLoadFptr, and prt only to the sampling opcodes in kPrtSampling.
void IlInstruction::InitResourceOp(uint32_t opcode, const GlOperandView& sampler, bool hasOffset,
                                   uint32_t offset, bool hasComponent, uint32_t component,
                                   int /*unused*/, uint32_t idOffset, int prt) {
  *this = IlInstruction{};
  const uint32_t resource = sampler.SymbolRegister();
  // The register number goes in twice, its low 8 bits at bit 16 and its low 4 bits at bit 24:
  // register 5 with opcode 136 gives 0x05050088.
  token = (opcode & 0xFFFF) | (resource & 0xFF) << 16 | (resource & 0xF) << 24;
  presence = kToken;
  extensionWord = 0;
  if (sampler.RegisterBase() != 0) {
    if (sampler.IsUnnormalizedSampler() && opcode != kOpLoad && opcode != kOpLoadFptr) {
      token |= kTokenBit31;
      presence = kToken | kExtension;
      extensionWord = 8;  // coordinates are unnormalised
    }
    presence |= kType;
    token |= kTokenBit28;
    typeWord = sampler.ResourceTypeCode();
  }
  if (hasOffset) {
    presence |= kOffset;
    token |= kTokenBit29;
    offsetWord = offset;
  }
  if (hasComponent) {
    presence |= kExtension;
    token |= kTokenBit31;
    // Replaces just the low two bits, so the unnormalised flag survives: 8 with component 2
    // becomes 10.
    extensionWord = (extensionWord & ~3u) | (component & 3);
  }
  // Saves the flags for the optional words, because the cases below that rebuild the token would
  // otherwise drop them and the words would follow unannounced.
  const uint32_t keep = token & 0xF0000000u;
  switch (opcode) {
    case kOpLoad:
      // Here the register takes all 12 bits from 16 to 27, replacing the 8-bit and 4-bit pair.
      token = keep | opcode | (resource & 0xFFF) << 16;
      break;
    case kOpResinfo:
      token = keep | opcode | (resource & 0xFF) << 16 | 1u << 24;
      break;
    case kOpBufinfo:
      token = (token & ~(0xFu << 24)) | kTokenBit31;
      presence |= kExtension;
      // Assigned, not merged, so a component or unnormalised flag set earlier is dropped for this
      // opcode.
      extensionWord = 0x10;  // "_uav"
      break;
    case kOpLoadFptr:
      token = keep | opcode | ((resource + idOffset) & 0xFFF) << 16;
      break;
    default:
      if (prt == 1 && Contains(kPrtSampling, opcode)) {
        presence |= kExtension;
        token |= kTokenBit31;
        extensionWord |= 0x20;  // "_prt"
      }
      break;
  }
}

void IlInstruction::InitDclInput(uint32_t usage, uint32_t interpolationMode) {
  *this = IlInstruction{};
  // Usage fills bits 16-20 and the mode bits 21-23; usage 1 with mode 2 gives 0x0041007E.
  token = kOpDclInput | (usage & 0x1F) << 16 | (interpolationMode & 7) << 21;
  presence = kToken;
}

void IlInstruction::AppendTo(IntArray& out) {
  EmitInstruction(*this, [&](uint32_t w) { out.Push(static_cast<int32_t>(w)); });
  *this = IlInstruction{};
}

void IlInstruction::AppendToVector(std::vector<uint32_t>& out) const {
  EmitInstruction(*this, [&](uint32_t w) { out.push_back(w); });
}

// Does no bounds check: the caller provides room for up to 4 words and continues at the returned
// pointer. The destination and source versions need up to 7 and 12.
uint32_t* IlInstruction::WriteWords(uint32_t* out) const {
  EmitInstruction(*this, [&](uint32_t w) { *out++ = w; });
  return out;
}

namespace {

// Reads one word into `field`, marking it present; false at the end of the stream.
template <typename Operand>
bool TakeWord(Operand& o, const uint32_t*& pos, const uint32_t* end, uint32_t& field, uint32_t bit) {
  // A failed read leaves field and mask untouched, but words taken before it stay in the record.
  // As bits are only ever added, decoding should start from a fresh record.
  if (pos == end) return false;
  field = *pos++;
  o.presence |= bit;
  return true;
}

// The words every operand starts with: token, modifier, relative register or
// address, and the immediate index. Null when the stream ends inside them.
template <typename Operand>
const uint32_t* DecodeOperandHead(Operand& o, const uint32_t* pos, const uint32_t* end) {
  auto take = [&](uint32_t& field, uint32_t bit) { return TakeWord(o, pos, end, field, bit); };
  if (!take(o.token, Operand::kToken)) return nullptr;
  if (IlHasModifier(o.token) && !take(o.modifier, Operand::kModifier)) return nullptr;
  const uint32_t mode = IlRelativeMode(o.token);
  if (mode == kIlRelRegister && !take(o.relativeWord, Operand::kRelative)) return nullptr;
  if (mode == kIlRelAddress && !take(o.addressToken, Operand::kAddress)) return nullptr;
  // Tested whatever the mode is; without an address word the field still has its initial value,
  // another reason to start from a fresh record.
  if (IlHasModifier(o.addressToken) && !take(o.addressModifier, Operand::kAddressModifier)) return nullptr;
  if (IlHasImmediate(o.token) && !take(o.immediate, Operand::kImmediate)) return nullptr;
  return pos;
}

}  // namespace

// A destination's dimension is a single plain word, unlike a source's, which can bring further
// words. On null the caller's own pointer has not moved.
const uint32_t* IlDstOperand::Decode(const uint32_t* pos, const uint32_t* end) {
  pos = DecodeOperandHead(*this, pos, end);
  if (pos == nullptr) return nullptr;
  if (IlHasDimension(token) && !TakeWord(*this, pos, end, dimension, kDimension)) return nullptr;
  return pos;
}

void IlDstOperand::AppendTo(IntArray& out) {
  EmitDestination(*this, [&](uint32_t w) { out.Push(static_cast<int32_t>(w)); });
  *this = IlDstOperand{};
}

void IlDstOperand::AppendToVector(std::vector<uint32_t>& out) const {
  EmitDestination(*this, [&](uint32_t w) { out.push_back(w); });
}

uint32_t* IlDstOperand::WriteWords(uint32_t* out) const {
  EmitDestination(*this, [&](uint32_t w) { *out++ = w; });
  return out;
}

const uint32_t* IlSrcOperand::Decode(const uint32_t* pos, const uint32_t* end) {
  pos = DecodeOperandHead(*this, pos, end);
  if (pos == nullptr) return nullptr;
  auto take = [&](uint32_t& field, uint32_t bit) { return TakeWord(*this, pos, end, field, bit); };
  if (!IlHasDimension(token)) return pos;
  if (!take(dimension, kDimension)) return nullptr;
  // The dimension word is read with the same flag helpers as the operand token, so it can have its
  // own modifier, register or address, and immediate. Its own dimension flag is not examined, so
  // nesting ends here.
  if (IlHasModifier(dimension) && !take(dimModifier, kDimModifier)) return nullptr;
  const uint32_t dimMode = IlRelativeMode(dimension);
  if (dimMode == kIlRelRegister && !take(dimRelativeWord, kDimRelative)) return nullptr;
  if (dimMode == kIlRelAddress && !take(dimAddressToken, kDimAddress)) return nullptr;
  if (IlHasModifier(dimAddressToken) && !take(dimAddressModifier, kDimAddressModifier))
    return nullptr;
  if (IlHasImmediate(dimension) && !take(dimImmediate, kDimImmediate)) return nullptr;
  return pos;
}

// Writes a shorter form than the other two writers: token, modifier and trailing word. Relative,
// address, immediate and dimension words are not written here and are lost in the reset.
void IlSrcOperand::AppendTo(IntArray& out) {
  if (presence & kToken) out.Push(static_cast<int32_t>(token));
  if (presence & kModifier) out.Push(static_cast<int32_t>(modifier));
  if (presence & kTrailing) out.Push(static_cast<int32_t>(trailing));
  *this = IlSrcOperand{};
}

void IlSrcOperand::AppendToVector(std::vector<uint32_t>& out) const {
  EmitSource(*this, [&](uint32_t w) { out.push_back(w); });
}

uint32_t* IlSrcOperand::WriteWords(uint32_t* out) const {
  EmitSource(*this, [&](uint32_t w) { *out++ = w; });
  return out;
}

// Appends one five-word move, or nothing when neither base nor offset is positive or the symbol
// kind is 8 or 37.
void emitComponentMove(std::vector<uint32_t>& out, int componentIndex, const GlOperandView& operand) {
  const int32_t base = operand.RegisterBase();
  const int32_t offset = operand.RegisterOffset();
  const int kind = operand.SymbolKind();
  if ((base <= 0 && offset <= 0) || kind == 8 || kind == 37) return;
  const int c = componentIndex % 4;  // keeps the index's sign: negative selects nothing
  uint32_t dstModifier = 0;
  // Sets mode 1 in the component's two-bit field, as IlMakeDstModifier lays it out: index 6
  // becomes component 2 and gives 0x10.
  if (c >= 0) dstModifier = 1u << (2 * c);
  const uint32_t srcToken =
      kIlModifierFollows | IlOperandToken(4, static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
  // Both operand tokens announce a modifier, so the final zero has to be written even though it
  // selects component 0 throughout and sets no flags.
  out.insert(out.end(), {kOpMova, kIlModifierFollows | IlOperandToken(3, 0), dstModifier,
                         srcToken, 0u});
}

}  // namespace orv::il
