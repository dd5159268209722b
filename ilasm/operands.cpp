// Operand words for every source and destination form.
#include "ilasm/operands.h"

#include <cstring>

#include "ilasm/assembler.h"

namespace tamsel {

namespace {

// These flags sit above the register number (bits 0-15) and the type field of a register token.
// They announce what comes after it: a modifier word, a loop or base relative word, an address
// register, a token for another index, and an offset word. A flag and its words have to be emitted
// together, or a reader of the stream loses its place.
constexpr uint32_t kModifierFollows = 1u << 22;
constexpr uint32_t kRelOne = 1u << 23;
constexpr uint32_t kRelAddress = 1u << 24;
constexpr uint32_t kSecondIndex = 1u << 25;
constexpr uint32_t kImmediate = 1u << 26;
constexpr uint32_t kSelectorBits = 0x7777;
constexpr uint32_t kIdentitySelectors = 0x3210;
constexpr uint32_t kMaskGiven = 0x100;

// Setting bit 0x20 folds letters to lower case and leaves digits alone, since '0' and '1' already
// have it. Both naming sets, xyzw and rgba, give 0 to 3; anything unlisted counts as x.
uint32_t Selector(char c) {
  switch (c | 0x20) {
    case '0' | 0x20: return 4;
    case '1' | 0x20: return 5;
    case 'a': case 'w': return 3;
    case 'b': case 'z': return 2;
    case 'g': case 'y': return 1;
    default: return 0;
  }
}

// Selector 0 means x, so empty selector fields would read x four times. When no swizzle was
// written, 0x3210 keeps each component in its place, and the other modifier bits pass through.
uint32_t IdentityFilled(const OperandState& op, uint32_t mods) {
  return op.hasExplicitSwizzle ? mods : (mods & ~kSelectorBits) | kIdentitySelectors;
}

uint32_t AddressToken(const IndexRecord& r) { return (r.addressToken | kModifierFollows) & ~kImmediate; }

// An address index: the mode bits on the register token, then the address
// token, its swizzle and the offset word.
uint32_t AddressIndexBits() { return kRelAddress | kImmediate; }

// These three words match the flags from AddressIndexBits and AddressToken: the address token
// announces its swizzle, and the register token announces the offset. The offset is written even
// when it is 0.
void EmitAddressWords(Assembler& as, const IndexRecord& r) {
  as.ctx.EmitToken(AddressToken(r));
  as.ctx.EmitToken(r.swizzleWord);
  as.ctx.EmitToken(r.offset);
}

void Clear(OperandState& op) { op = OperandState(); }

// Register numbers are 16-bit fields; an offset that does not fit is refused.
bool NumberFits(Assembler& as, uint32_t offset) {
  return as.FieldFits(offset, 16, "register index");
}

// The low byte holds two bits per component. With no mask given it becomes 0x55, mode 1 in all
// four, the same as writing "xyzw". Bits 8-21 come from the instruction's modifiers, except that a
// 64-bit instruction has the field in bits 19-21 replaced by 4.
uint32_t DestModifierWord(Assembler& as, uint32_t instMods, uint32_t dstMod) {
  uint32_t word = (dstMod & kMaskGiven) ? (dstMod & 0xFF) : 0x55;
  word |= instMods & 0x3FFF00;
  if (as.ins.inst64) word = (word & ~(7u << 19)) | (4u << 19);
  return word;
}

}  // namespace

uint32_t SwizzleSelectors(const char* text, size_t length) {
  if (length > 4) length = 4;
  if (length == 0) return kIdentitySelectors;
  uint32_t word = 0;
  // The last character given fills the remaining components: "xy" acts as "xyyy" and gives 0x1110,
  // while "wzyx" gives 0x0123.
  for (size_t c = 0; c < 4; ++c) word |= Selector(text[c < length ? c : length - 1]) << (4 * c);
  return word;
}

bool ParseDestMask(Assembler& as, uint32_t* mask) {
  OperandState& op = as.op;
  // Eight bytes hold the most that SetMaskText and SetMaskTail keep: four characters, three tail
  // characters and the terminating zero.
  char joined[8] = {};
  size_t n = std::strlen(op.maskText);
  std::memcpy(joined, op.maskText, n);
  size_t t = std::strlen(op.maskTailText);
  std::memcpy(joined + n, op.maskTailText, t);
  n += t;
  if (n > 4) {
    as.ctx.Message("Error: invalid mask (%s) length(%d)\n", joined, static_cast<int>(n));
    return false;
  }
  uint32_t word = 0;
  int previous = -1;
  // Letters name their component, while "0", "1" and "_" take the one after the previous
  // character. For "x_01", x puts 1 in bits 0-1, "_" leaves component 1 at 0, "0" puts 2 in bits
  // 4-5 and "1" puts 3 in bits 6-7. The word is 0xE1, and the result 0x1E1 with kMaskGiven.
  for (size_t i = 0; i < n; ++i) {
    char c = joined[i] | 0x20;
    int component;
    uint32_t mode;
    switch (c) {
      case 'r': case 'x': component = 0; mode = 1; break;
      case 'g': case 'y': component = 1; mode = 1; break;
      case 'b': case 'z': component = 2; mode = 1; break;
      case 'a': case 'w': component = 3; mode = 1; break;
      case '0' | 0x20: component = previous + 1; mode = 2; break;
      case '1' | 0x20: component = previous + 1; mode = 3; break;
      default: component = previous + 1; mode = 0; break;  // "_"
    }
    // Components must rise strictly, which rules out repeats and reordering: "yx" fails because 0
    // is not above 1. "w_" fails too, since the placeholder would land on component 4.
    if (component <= previous || component > 3) {
      as.ctx.Message("Error: invalid mask index(%d) largest(%d)\n", component, previous);
      return false;
    }
    word |= mode << (2 * component);
    previous = component;
  }
  *mask = word | kMaskGiven;
  return true;
}

bool EmitSourcePlain(Assembler& as, uint32_t regToken, uint32_t mods) {
  OperandState& op = as.op;
  uint32_t token = regToken;
  // A 64-bit instruction needs the modifier word even if the source has no modifier of its own,
  // because bits 25-27 of that word must be set to 4.
  bool withModifier = op.hasSourceModifier || as.ins.inst64;
  if (withModifier) token |= kModifierFollows;
  as.ctx.EmitToken(token);
  if (withModifier) {
    uint32_t word = IdentityFilled(op, mods);
    if (as.ins.inst64) word = (word & ~(7u << 25)) | (4u << 25);
    as.ctx.EmitToken(word);
  }
  Clear(op);
  return true;
}

bool EmitSourceIndexed(Assembler& as, uint32_t regToken, uint32_t mods) {
  OperandState& op = as.op;
  // Each index produces a register token of its own with the words it needs. The first of two
  // carries kSecondIndex, and only the first carries the operand's modifier, as it applies to the
  // whole operand.
  for (int i = 0; i < op.count; ++i) {
    const IndexRecord& r = op.index[i];
    bool more = i + 1 < op.count;
    bool withModifier = i == 0 && op.hasSourceModifier;
    if (r.kind == 0) {
      if (!NumberFits(as, r.offset)) return false;
      bool relative = (r.flags & 4) != 0;
      // The index takes the place of the register number in the low 16 bits, which is why
      // NumberFits has to pass first. The flags are cleared and then set again from this index
      // record.
      uint32_t token = (regToken & ~(0xFFFFu | kImmediate | kRelOne | kRelAddress | kSecondIndex)) | r.offset;
      if (more) token |= kSecondIndex;
      if (relative) token |= kRelOne;
      if (withModifier) token |= kModifierFollows;
      as.ctx.EmitToken(token);
      if (withModifier) as.ctx.EmitToken(IdentityFilled(op, mods));
      if (relative) as.ctx.EmitToken(r.relativeWord);
    } else {
      // With an address register the number stays in the token and the offset travels in a word of
      // its own, so the 16-bit check isn't needed here.
      uint32_t token = (regToken & ~(kRelOne | kSecondIndex | kImmediate)) | AddressIndexBits();
      if (more) token |= kSecondIndex;
      if (withModifier) token |= kModifierFollows;
      as.ctx.EmitToken(token);
      if (withModifier) as.ctx.EmitToken(mods);
      EmitAddressWords(as, r);
    }
  }
  Clear(op);
  return true;
}

namespace {

// A buffer register takes one index, plain (maybe relative) or by address;
// sources and destinations differ only in their modifier and relative words.
bool EmitBuffer(Assembler& as, bool withModifier, uint32_t modifier, uint32_t relativeWord) {
  OperandState& op = as.op;
  // The count is checked before anything is emitted, so a refused operand leaves no partial words
  // in the stream.
  if (op.count != 1) {
    as.ctx.SyntaxError("buffer register needs exactly one index");
    return false;
  }
  const IndexRecord& r = op.index[0];
  // The token already holds the buffer's number, so the index goes out as a full word, announced
  // by kImmediate. The order is fixed: token, modifier, relative word or address words, offset
  // last.
  uint32_t token = op.bufferTypeBits | op.bufferRegisterNumber | kImmediate;
  if (withModifier) token |= kModifierFollows;
  if (r.kind == 0) {
    bool relative = (r.flags & 4) != 0;
    if (relative) token |= kRelOne;
    as.ctx.EmitToken(token);
    if (withModifier) as.ctx.EmitToken(modifier);
    if (relative) as.ctx.EmitToken(relativeWord);
    as.ctx.EmitToken(r.offset);
  } else {
    as.ctx.EmitToken(token | kRelAddress);
    if (withModifier) as.ctx.EmitToken(modifier);
    as.ctx.EmitToken(r.addressToken | kModifierFollows);
    as.ctx.EmitToken(r.swizzleWord);
    as.ctx.EmitToken(r.offset);
  }
  Clear(op);
  return true;
}

}  // namespace

bool EmitSourceBuffer(Assembler& as, uint32_t mods) {
  const OperandState& op = as.op;
  return EmitBuffer(as, op.hasSourceModifier, IdentityFilled(op, mods), op.index[0].relativeWord);
}

// Besides emitting the operand, this steers the scanner through floatFlag, so it must run before
// the literals after the destination are read. The modifier word is left out when there is no
// instruction modifier, no mask and no 64-bit form.
bool EmitDestPlain(Assembler& as, uint32_t instMods, uint32_t regToken, uint32_t dstMod) {
  uint32_t type = (regToken >> 16) & 0x3F;
  // The literals of a following definition scan as floats unless the
  // destination holds booleans or integers.
  as.scan.floatFlag = !(type == 0 || type == 2);
  uint32_t word = DestModifierWord(as, instMods, dstMod);
  bool withModifier = instMods != 0 || (dstMod & kMaskGiven) || as.ins.inst64;
  as.ctx.EmitToken(withModifier ? regToken | kModifierFollows : regToken);
  if (withModifier) as.ctx.EmitToken(word);
  Clear(as.op);
  return true;
}

bool EmitDestIndexed(Assembler& as, uint32_t instMods, uint32_t regToken, uint32_t dstMod) {
  OperandState& op = as.op;
  bool withModifier = instMods != 0 || (dstMod & kMaskGiven);
  uint32_t word = DestModifierWord(as, instMods, dstMod);
  if (op.count == 1) {
    const IndexRecord& r = op.index[0];
    if (r.kind == 0) {
      if (!NumberFits(as, r.offset)) return false;
      bool relative = (r.flags & 4) != 0;
      uint32_t token;
      if (!relative) {
        token = regToken & ~kImmediate;
        // A plain index is added to the number in the token: number 2 with index 3 gives 5. The
        // sum is masked to 16 bits so that a carry can't reach the type field.
        token = (token & ~0xFFFFu) | ((token + r.offset) & 0xFFFF);
      } else {
        token = ((regToken & ~(kRelAddress | kImmediate | 0xFFFFu)) | r.offset) | kRelOne;
      }
      if (withModifier) token |= kModifierFollows;
      as.ctx.EmitToken(token);
      if (withModifier) as.ctx.EmitToken(word);
      if (relative) as.ctx.EmitToken(r.relativeWord);
    } else {
      uint32_t token = (regToken & ~(kRelOne | kImmediate)) | AddressIndexBits();
      if (withModifier) token |= kModifierFollows;
      as.ctx.EmitToken(token);
      if (withModifier) as.ctx.EmitToken(word);
      EmitAddressWords(as, r);
    }
  } else {
    for (int l = 0; l < op.count; ++l) {
      const IndexRecord& r = op.index[l];
      // Only the first of the two tokens announces another index; on the second the flag would
      // promise one more.
      uint32_t first = l == 0 ? kSecondIndex : 0;
      if (r.kind == 0) {
        if (!NumberFits(as, r.offset)) return false;
        uint32_t token = ((regToken & ~(kImmediate | 0xFFFFu)) | r.offset) | first;
        if (withModifier) token |= kModifierFollows;
        as.ctx.EmitToken(token);
        if (l == 0 && withModifier) as.ctx.EmitToken(word);
      } else {
        // Without the address mode bits the words after the token would be
        // read as the next operand.
        uint32_t token = ((regToken & ~(kRelOne | kImmediate)) | AddressIndexBits()) | first;
        bool modifierHere = l == 0 && withModifier;
        if (modifierHere) token |= kModifierFollows;
        as.ctx.EmitToken(token);
        if (modifierHere) as.ctx.EmitToken(word);
        EmitAddressWords(as, r);
      }
    }
  }
  Clear(op);
  return true;
}

bool EmitDestBuffer(Assembler& as, uint32_t dstMod) {
  const OperandState& op = as.op;
  // The relative word is rebuilt from the state left by LoopAddress or BaseAddress: component 2 of
  // a base register gives 0x40000, and a loop index sets 0x10000.
  return EmitBuffer(as, (dstMod & kMaskGiven) != 0, dstMod & 0xFF,
                    (op.baseComponent << 17) | (op.baseIsLoop ? 0x10000u : 0u));
}

}  // namespace tamsel

namespace tamsel {

void Assembler::BufferRegister(uint32_t type, uint32_t number) {
  scan.floatFlag = false;
  op.bufferTypeBits = type << 16;
  op.bufferRegisterNumber = number & 0xFFFF;
}

void Assembler::BareBufferIndex(uint32_t index) {
  // "p0" reads as the buffer register and its index, like p[0].
  op.index[0] = IndexRecord();
  op.index[0].flags = 1;
  op.index[0].offset = index;
  op.count = 1;
}

// An index is built in steps. LoopAddress, BaseAddress or RegisterAddress first fills the current
// record without moving count; then this method, with afterAddress set, or IndexDone closes it. A
// plain number needs this call alone. Calling an address method after the closing step would start
// the next index. Once two are recorded, further calls change nothing.
void Assembler::IndexOffset(uint32_t offset, bool afterAddress) {
  if (op.count >= 2) return;
  IndexRecord& r = op.index[op.count];
  r.flags |= 1;
  if (afterAddress) {
    r.flags |= 2;
    // The kind is left as the address call set it, so a register address stays one after its
    // offset is added.
    r.offset = offset;
  } else {
    r.kind = 0;
    r.offset = offset;
  }
  ++op.count;
}

// Closes an index that has an address but no offset, which leaves the record's offset as the
// address call set it.
void Assembler::IndexDone() {
  if (op.count >= 2) return;
  op.index[op.count].flags |= 1;
  ++op.count;
}

void Assembler::LoopAddress() {
  if (op.count >= 2) return;
  IndexRecord& r = op.index[op.count];
  r = IndexRecord();
  r.relativeWord = 0x10000;
  // Flag 4 marks the index as relative to a loop or base register; the emitters test it to set
  // kRelOne.
  r.flags |= 4;
  op.relativeToLoopOrBase = true;
  op.baseIsLoop = true;
}

void Assembler::BaseAddress(uint32_t mods) {
  if (op.count >= 2) return;
  IndexRecord& r = op.index[op.count];
  r = IndexRecord();
  uint32_t component = mods & 7;
  // At this point hasSourceModifier still describes the base register, so it tells whether a
  // swizzle was read for it. Its first selector goes to bit 17: y is 1 and gives 0x20000.
  r.relativeWord = op.hasSourceModifier ? component << 17 : 0;
  r.flags |= 4;
  op.relativeToLoopOrBase = true;
  op.baseIsLoop = false;
  op.baseComponent = component;
  // The base register's swizzle is not a modifier of the operand itself.
  op.hasSourceModifier = false;
  op.hasExplicitSwizzle = false;
}

void Assembler::RegisterAddress(uint32_t regToken, const char* swizzle, size_t length) {
  if (op.count >= 2) return;
  IndexRecord& r = op.index[op.count];
  r = IndexRecord();
  r.kind = 2;
  r.addressToken = regToken;
  // An empty swizzle becomes 0x3210 here, so the address words hold usable selectors in either
  // case.
  r.swizzleWord = SwizzleSelectors(swizzle, length);
  r.offset = 0;
}

void Assembler::SetMaskText(const char* text, size_t length) {
  size_t n = length < 4 ? length : 4;
  std::memcpy(op.maskText, text, n);
  op.maskText[n] = '\0';
}

void Assembler::SetMaskTail(const char* text, size_t length) {
  // Three characters at most are kept, which together with the four from SetMaskText is what
  // ParseDestMask has room to join.
  size_t n = length < 3 ? length : 3;
  std::memcpy(op.maskTailText, text, n);
  op.maskTailText[n] = '\0';
  op.hasTail = true;
}

}  // namespace tamsel
