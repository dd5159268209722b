/*
 * Turns the token words of one instruction into a fixed-size form and then rewrites its register
 * numbers into the rows the rest of the program uses. svpDecoderFor picks a decoder by opcode
 * category; the main one, svpDecodeIlInstruction, is a state machine in which flag bits of an
 * operand token decide which words follow it. svpFinishDecodedInst takes the decoded form and
 * resolves offsets, arrays, buffers and indexed temporaries against a map context. It has to run
 * after the decode, and in program order, since destinations enter temporaries into a map that
 * later reads consult. svpDecodeForInterpreter chains both steps for a single instruction.
 */
#include "svp/program/svp_decode.h"

#include <algorithm>
#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/program/svp_il_info.h"

namespace orv::svp {

namespace {

// This bit and the four below announce further words. The first four are tested on operand tokens,
// the extension bit also on the opcode token, and the offset-token bit on the opcode token alone.
constexpr uint32_t kExtensionBit = 1u << 31;
constexpr uint32_t kModifierBit = 1u << 22;
constexpr uint32_t kExtendedBit = 1u << 25;
constexpr uint32_t kOffsetBit = 1u << 26;
constexpr uint32_t kOffsetTokenBit = 1u << 29;
constexpr uint32_t kDefaultModes = 0x55;
// Selectors sit four bits apart starting at bit 2, so this is 0x3210 shifted left by 2: component
// c reads component c.
constexpr uint32_t kIdentitySelectors = 0xC840;
constexpr uint32_t kMaxOffset = 0xFFF;

// How a register is indexed: 0 directly, 1 through one index word, 2 through a complete operand of
// its own that follows.
constexpr uint32_t Mode(uint32_t t) { return (t >> 23) & 3; }
// The number is in bits 0-15 and the type in bits 16-21, so type 4 with number 5 reads 0x40005.
constexpr uint32_t RegisterAndType(uint32_t t) { return t & 0x3FFFFF; }
// Register 0-6, component 7-9 (token bits 17-19), flag 10 (token bit 16).
constexpr uint32_t IndexRegister(uint32_t t) { return (t & 0x7F) | ((t >> 17) & 7) << 7 | ((t >> 16) & 1) << 10; }

// The numeric order matters. The rules below compare states with less-than to see which words of
// an operand are still to come, so the states of one operand must rise in the order its words
// appear.
enum State : uint32_t {
  kOpcode = 0,
  kExtra = 1,
  kExtraByFlag = 3,
  kDestination = 4,
  kDestinationSkip = 5,
  kDestinationModifier = 6,
  kDestinationIndex = 7,
  kDestinationOffset = 8,
  kNextSource = 9,
  kSource = 10,
  kSourceSkip = 11,
  kSourceModifier = 12,
  kSourceIndex = 13,
  kSourceOffset = 14,
  kDone = 15,
};

// Tells whose index is being read while the source states are borrowed for a mode 2 operand.
enum Context : uint32_t { kNoContext, kDestinationContext, kSourceContext };

// Looks at the low three bits of each selector nibble: 0x3210 passes, while 0x3260 is caught by
// the 6 of component 1.
bool HasSelector67(uint32_t modifierToken) {
  for (uint32_t c = 0; c < 4; ++c)
    if (((modifierToken >> (4 * c)) & 7) >= 6) return true;
  return false;
}

// For these opcodes the extra word is kept in the form; for others it is skipped.
constexpr bool IsSampleWithOffset(uint32_t op) {
  return op == kSvpIlSampleG || op == kSvpIlSampleL || op == kSvpIlSampleCLz;
}

}  // namespace

// Has to run before svpDecodeIlInstruction, which changes modes and modifiers only where a
// modifier token is present. An operand without one keeps the defaults set here.
void svpInitDecodedInst(SvpDecodedInst* form) {
  *form = SvpDecodedInst{};
  form->modes = kDefaultModes;
  for (SvpSourceRecord& s : form->src) s.modifiers = kIdentitySelectors;
}

// Reads the opcode and the control bits from the form, so both must be stored first. Control bit
// 13 is bit 29 of the opcode token and adds one source for opcodes that allow an optional one.
uint32_t svpSourceCount(const SvpDecodedInst& form) {
  const uint32_t op = SvpOpcode(form);
  if (op >= kSvpIlOpcodeRows) return 0;
  const SvpIlOpcodeInfo& info = svpIlOpcodeInfo(op);
  return info.sources + ((info.flags & kSvpInfoOptionalSource) && (form.control & (1u << 13)) ? 1 : 0);
}

// Returns the number of words consumed, or -1. On -1 the form may be partly written, and the
// truncated flag tells input that ended too early from input that is malformed.
int32_t svpDecodeIlInstruction(const uint32_t* tokens, uint32_t available, SvpDecodedInst* f, SvpDecodeInfo* info) {
  if (!tokens || available == 0) return -1;
  SvpDecodeInfo local;
  SvpDecodeInfo& out = info ? *info : local;
  out = SvpDecodeInfo{};
  const uint32_t opToken = tokens[0];
  uint32_t op = opToken & 0xFFFF;
  if (op >= kSvpIlOpcodeRows) return -1;
  // Both moves share one form from here on, so later steps see the plain move opcode.
  if (op == kSvpIlInvariantMove) op = kSvpIlMov;
  const SvpIlOpcodeInfo& row = svpIlOpcodeInfo(op);
  const bool flow = (row.flags & kSvpInfoCategoryMask) == kSvpCatFlow;
  // The opcode takes bits 10-23 of modes; the component modes below it are kept.
  f->modes = (f->modes & ~(0x3FFFu << 10)) | op << 10;
  f->control = (f->control & ~0x3FFFu) | ((opToken >> 16) & 0x3FFF);
  f->extraToken = 0;
  const uint32_t sources = svpSourceCount(*f);
  // cmov's last source is its own destination, not a token.
  const uint32_t tokenSources = (op == kSvpIlCmov && sources > 0) ? sources - 1 : sources;

  uint32_t pos = 1;
  // The extension bit is tested first, so an extra word is read once even if the opcode row asks
  // for one too. Flow instructions have no destination and go straight to their sources.
  uint32_t state = (opToken & kExtensionBit)        ? kExtra
                   : (row.flags & kSvpInfoExtraToken) ? kExtraByFlag
                   : flow                            ? kNextSource
                                                     : kDestination;
  uint32_t source = 0;  // slot being read, counted from 1 once state 9 has run
  bool started = false;
  Context context = kNoContext;
  uint32_t opener = 0;     // the operand token that opened the index context
  uint32_t t = 0;          // the operand token the rules look at
  uint32_t operand = 0;    // the destination or current source token
  bool extended = false;   // the source token follows one with bit 25

  auto take = [&](uint32_t& word) {
    if (pos >= available) {
      out.truncated = 1;
      return false;
    }
    word = tokens[pos++];
    return true;
  };
  // Picks the next state from the flags of t, given the state s just finished. Words come as skip,
  // modifier, index, offset: a token with the modifier and offset bits goes through states 4, 6, 8
  // and then 9.
  auto destinationRule = [&](uint32_t s) -> uint32_t {
    if ((t & kExtensionBit) && s < kDestinationSkip) return kDestinationSkip;
    if ((t & kModifierBit) && s < kDestinationModifier) return kDestinationModifier;
    if (Mode(t) == 1 && s < kDestinationIndex) return kDestinationIndex;
    if (Mode(t) == 2 && s < kDestinationIndex) {
      // The index is an operand of its own and is read by the source states. The opener is kept
      // because its offset word, if any, comes only after that operand.
      context = kDestinationContext;
      opener = t;
      out.fullIndexDestination = 1;
      return kSource;
    }
    if ((t & kOffsetBit) && s < kDestinationOffset) return kDestinationOffset;
    context = kNoContext;
    return kNextSource;
  };
  // Same scheme for sources, with the added duty of closing an index context once the index
  // operand has no more words.
  auto sourceRule = [&](uint32_t s) -> uint32_t {
    if ((t & kExtensionBit) && s < kSourceSkip) return kSourceSkip;
    if ((t & kModifierBit) && s < kSourceModifier) return kSourceModifier;
    if (Mode(t) == 1 && s < kSourceIndex) return kSourceIndex;
    // Only one level of indexing opens a context; an index operand with mode 2 does not open
    // another.
    if (Mode(t) == 2 && s < kSourceIndex && context == kNoContext) {
      context = kSourceContext;
      opener = t;
      return kSource;
    }
    if ((t & kOffsetBit) && s < kSourceOffset) return kSourceOffset;
    if (context != kNoContext) {
      const Context was = context;
      context = kNoContext;
      // The index operand is finished, so the rules look at the opening token again. Its offset
      // word is still unread at this point, and for a source its extended bit still has to be
      // tested.
      t = opener;
      if (s < kSourceOffset) {
        if (was == kSourceContext && (opener & kOffsetBit)) return kSourceOffset;
        if (was == kDestinationContext && (opener & kOffsetBit)) return kDestinationOffset;
      }
      // No offset announced: leave as after one.
      if (was == kDestinationContext) return kNextSource;
    }
    // One more token belongs to the same source. It goes through state 10 again, where the
    // extended flag sends it to the spare bits of the record instead of a new slot.
    if (t & kExtendedBit) {
      extended = true;
      return kSource;
    }
    return kNextSource;
  };

  while (state != kDone) {
    switch (state) {
      case kExtra:
      case kExtraByFlag: {
        if (IsSampleWithOffset(op)) {
          if (opToken & kOffsetTokenBit) {
            if (!take(f->extraToken)) return -1;
          }
        } else {
          uint32_t ignored;
          if (!take(ignored)) return -1;
        }
        state = flow ? kNextSource : kDestination;
        break;
      }
      case kDestination: {
        // The position is at least 1 because the opcode comes first, so 0 can stand for no
        // destination.
        out.destinationAt = pos;
        if (!take(t)) return -1;
        operand = t;
        f->destination = RegisterAndType(t);
        f->destRelative = Mode(t);
        state = destinationRule(kDestination);
        break;
      }
      case kDestinationSkip: {
        uint32_t ignored;
        if (!take(ignored)) return -1;
        state = destinationRule(kDestinationSkip);
        break;
      }
      case kDestinationModifier: {
        uint32_t m;
        if (!take(m)) return -1;
        // The low nine bits replace the component modes, and bits 9-12 move to control bits 14-17.
        // The opcode above the modes must survive, hence the mask.
        f->modes = (f->modes & ~0x1FFu) | (m & 0x1FF);
        f->control = (f->control & ~(0xFu << 14)) | ((m >> 9) & 0xF) << 14;
        state = destinationRule(kDestinationModifier);
        break;
      }
      case kDestinationIndex: {
        uint32_t r;
        if (!take(r)) return -1;
        f->destRelativeRegister = (f->destRelativeRegister & ~0x7FFu) | IndexRegister(r);
        state = destinationRule(kDestinationIndex);
        break;
      }
      case kDestinationOffset: {
        uint32_t o;
        if (!take(o)) return -1;
        if (o > kMaxOffset) return -1;  // the form keeps 12 bits
        // The destination keeps its offset in bits 19-30 of the index word, above the register and
        // component bits.
        f->destRelativeRegister = (f->destRelativeRegister & ~(0xFFFu << 19)) | (o & 0xFFF) << 19;
        t = operand;
        state = destinationRule(kDestinationOffset);
        break;
      }
      case kNextSource: {
        if (out.destinationAt && !out.destinationWords) out.destinationWords = pos - out.destinationAt;
        // The first visit only marks the start, so reading begins at slot 0. With two sources this
        // state runs three times, and the third visit ends the decode. The limit of 3 guards the
        // source array.
        if (started) ++source;
        started = true;
        extended = false;
        state = source < tokenSources && source < 3 ? kSource : kDone;
        break;
      }
      case kSource: {
        if (!take(t)) return -1;
        // One token, three meanings: the index register of a destination or source, the extension
        // of the current source, or a new source. The context is tested first, because an index
        // operand must not overwrite the slot it belongs to.
        if (context == kDestinationContext) {
          f->destRelativeRegister = (f->destRelativeRegister & ~0xFFFFu) | (t & 0xFFFF);
        } else if (context == kSourceContext) {
          f->src[source].relativeRegister = (f->src[source].relativeRegister & ~0xFFFFu) | (t & 0xFFFF);
        } else if (extended) {
          SvpSourceRecord& s = f->src[source];
          s.reg = (s.reg & ~(7u << 25)) | (t & 7) << 25;
          // Bit 14 marks that an extended token was seen. It lies just above the twelve offset
          // bits, which state 14 replaces without touching it.
          s.relative |= 1u << 14;
        } else {
          operand = t;
          SvpSourceRecord& s = f->src[source];
          s.reg = RegisterAndType(t);
          s.relative = (s.relative & ~3u) | Mode(t);
        }
        state = sourceRule(kSource);
        break;
      }
      case kSourceSkip: {
        uint32_t ignored;
        if (!take(ignored)) return -1;
        state = sourceRule(kSourceSkip);
        break;
      }
      case kSourceModifier: {
        uint32_t m;
        if (!take(m)) return -1;
        if (context == kDestinationContext) {
          // For an index operand only the first selector matters: it names the component that
          // holds the index.
          f->destRelativeRegister = (f->destRelativeRegister & ~(7u << 16)) | (m & 7) << 16;
        } else if (context == kSourceContext) {
          SvpSourceRecord& s = f->src[source];
          s.relativeRegister = (s.relativeRegister & ~(7u << 16)) | (m & 7) << 16;
        } else {
          if (HasSelector67(m)) return -1;
          // Rearranges the word so that selectors start at bit 2 and bits 16-17 drop to the
          // bottom, while bits 18-24 stay in place. A selector word of 0x3210 gives 0xC840.
          f->src[source].modifiers = (m & 0xFFFF) << 2 | ((m >> 16) & 3) | (m & (0x7Fu << 18));
        }
        state = sourceRule(kSourceModifier);
        break;
      }
      case kSourceIndex: {
        uint32_t r;
        if (!take(r)) return -1;
        // Inside a context the word is consumed to keep the position right, but its value is
        // dropped.
        if (context == kNoContext)
          f->src[source].relativeRegister = (f->src[source].relativeRegister & ~0x7FFu) | IndexRegister(r);
        state = sourceRule(kSourceIndex);
        break;
      }
      case kSourceOffset: {
        uint32_t o;
        if (!take(o)) return -1;
        if (o > kMaxOffset) return -1;
        SvpSourceRecord& s = f->src[source];
        s.relative = (s.relative & ~(0xFFFu << 2)) | (o & 0xFFF) << 2;
        t = operand;
        context = kNoContext;
        state = sourceRule(kSourceOffset);
        break;
      }
      default:
        return -1;
    }
  }
  // Runs after the loop because it copies the destination, which must be fully decoded by then,
  // modifier included.
  if (op == kSvpIlCmov && sources > 0 && sources <= 3) {
    // The last source reads the destination: its own component where that is
    // computed, else the constant the write mode stores.
    SvpSourceRecord& s = f->src[sources - 1];
    s.reg = f->destination & 0x7FFFFF;
    uint32_t selectors = 0;
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t m = SvpComponentMode(*f, c);
      const uint32_t sel = m == kSvpModeCompute ? c : m == kSvpModeOne ? kSvpSelectOne : kSvpSelectZero;
      selectors |= sel << (2 + 4 * c);
    }
    s.modifiers = selectors;
    s.relative = f->destRelative & 3;
    s.relativeRegister = f->destRelativeRegister & 0x7FFFFFFF;
  }
  if (out.destinationAt && !out.destinationWords) out.destinationWords = pos - out.destinationAt;
  return static_cast<int32_t>(pos);
}

// Takes just the opcode word and resets the form itself, so no earlier initialisation is needed.
int32_t svpDecodeStreamInstruction(const uint32_t* tokens, uint32_t available, SvpDecodedInst* f, SvpDecodeInfo* info) {
  if (!tokens || available == 0) return -1;
  if (info) *info = SvpDecodeInfo{};
  *f = SvpDecodedInst{};
  const uint32_t op = tokens[0] & 0xFFFF;
  f->modes = op << 10;
  f->control = (tokens[0] >> 16) & 0x3FFF;
  return 1;
}

// Null means that the category has no decoder here; callers must test for it.
SvpInstructionDecoder svpDecoderFor(uint32_t category) {
  switch (category) {
    case kSvpCatArithmetic:
    case kSvpCatFlow:
    case kSvpCatArithmeticLike:
      return svpDecodeIlInstruction;
    case kSvpCatStream:
      return svpDecodeStreamInstruction;
    default:
      return nullptr;
  }
}

namespace {

// Temporary numbers from here up are not rows but names, translated through the temporary map.
constexpr uint32_t kIndexedTempBase = 4096;
constexpr uint32_t kOutputRemapRegister = 99;

// Values of the type field in bits 16-21. The finish step turns 30 into a temporary, and 33 and 34
// into the plain input and output types.
enum RegisterType : uint32_t {
  kBool = 0,
  kFloatConst = 1,
  kIntConst = 2,
  kAddress = 3,
  kTemp = 4,
  kInput = 5,
  kLoop = 6,
  kOutput = 11,
  kIndexedTempArray = 30,
  kConstBuffer = 31,
  kLiteral = 32,
  kInputV = 33,
  kOutputO = 34,
  kImmConstBuffer = 35,
};

// The limit word that bounds a register type's index; -1 when none does.
constexpr int32_t LimitOf(uint32_t type) {
  switch (type) {
    case kBool: return kSvpLimitBoolConstants;
    case kFloatConst: return kSvpLimitConstants;
    case kIntConst: return kSvpLimitIntConstants;
    case kAddress: return kSvpLimitAddress;
    case kTemp: return kSvpLimitTemps;
    case kInput: return kSvpLimitInputs;
    case kLoop: return kSvpLimitLoops;
    case kOutput: return kSvpLimitOutputs;
    default: return -1;
  }
}

// The index must be below the limit, so a limit of 16 allows 0 to 15. Outputs are also held to the
// table size, even when the context brings no limits.
bool Fits(const SvpMapContext& map, uint32_t type, uint32_t index) {
  if (type == kOutput && index >= kSvpTableRows) return false;
  const int32_t limit = LimitOf(type);
  if (!map.limits || limit < 0) return true;
  return int64_t{index} < int64_t{map.limits[limit]};
}

// The row of an indexed temporary, entering it when `enter`; -1 when the map is full
// or the number is unknown.
int64_t MapTemporary(const SvpMapContext& map, uint32_t number, bool enter) {
  if (number < kIndexedTempBase) return number;
  if (!map.tempMap) return -1;
  // Searching for the number before taking a free entry makes repeated uses of one temporary land
  // on the same row. The row itself is read from the entry, never assigned here, so the map must
  // arrive with its rows filled in.
  for (uint32_t i = 0; i < kSvpIndexedTemps; ++i)
    if (map.tempMap[i].inUse && map.tempMap[i].number == number) return map.tempMap[i].row;
  if (!enter) return -1;
  for (uint32_t i = 0; i < kSvpIndexedTemps; ++i)
    if (!map.tempMap[i].inUse) {
      map.tempMap[i].inUse = 1;
      map.tempMap[i].number = number;
      return map.tempMap[i].row;
    }
  return -1;
}

// Register number of a constant-buffer, literal or immediate-buffer operand
// addressed directly; -1 when it leaves 16 bits.
int64_t DirectSpecialRow(const SvpMapContext& map, uint32_t type, uint32_t reg, uint32_t offset) {
  // Buffer 1 at offset 3 with shader kind 2 gives (1 * 2 + 1) * 4096 + 3 + 5120 = 17411. Buffer 7
  // with that kind starts at 66560, which no longer fits in 16 bits and is refused.
  int64_t row = 0;
  if (type == kConstBuffer)
    row = (int64_t{reg} * 2 + (map.shaderKind == 2 ? 1 : 0)) * 4096 + offset + 5120;
  else if (type == kLiteral)
    row = int64_t{reg} + 1;
  else
    row = int64_t{offset} + 1024;
  return row > 0xFFFF ? -1 : row;
}

constexpr bool TakesOffset(uint32_t type) {
  return type == kIndexedTempArray || type == kConstBuffer || type == kLiteral || type == kImmConstBuffer;
}

// Program temporaries below the rows the parse keeps for itself (the split
// temporary and the indexed-temporary rows).
bool FitsTemporary(const SvpMapContext& map, uint32_t reg) {
  // With a limit of 256 and no arrays, registers 0 to 223 are accepted.
  int64_t top = map.limits ? int64_t{map.limits[kSvpLimitTemps]} - 32 : INT64_MAX;
  // Each array is placed below the ones before it: the last is the lowest.
  if (map.arrayCount) top = std::min<int64_t>(top, map.arrays[map.arrayCount - 1].base);
  return int64_t{reg} < top;
}

// The first row of an array element addressed directly (mode 0), or the
// array's base for a relative index; -1 for an undeclared array or an
// element past its end.
int64_t ArrayRow(const SvpMapContext& map, uint32_t number, uint32_t offset, uint32_t mode) {
  for (uint32_t i = 0; i < map.arrayCount; ++i) {
    const SvpTempArray& a = map.arrays[i];
    if (a.number != number) continue;
    // The bound applies to direct access only, since a relative index adds an amount unknown here.
    // With base 40 and size 8, offset 7 gives row 47 and offset 8 is refused.
    if (mode == 0 && offset >= a.size) return -1;
    return int64_t{a.base} + offset;
  }
  return -1;
}

// An indexed temporary read before any write takes row 0.
uint32_t MappedOrZero(const SvpMapContext& map, uint32_t number) {
  const int64_t row = MapTemporary(map, number, false);
  return row < 0 ? 0 : uint32_t(row);
}

// Rewrites one source in place and returns false if it cannot be placed. Where an offset is folded
// into the register number, its bits are cleared so that it is not added a second time.
bool FinishSource(const SvpMapContext& map, SvpSourceRecord& s) {
  uint32_t type = (s.reg >> 16) & 0x3F;
  uint32_t reg = s.reg & 0xFFFF;
  const uint32_t mode = s.relative & 3;
  const uint32_t offset = (s.relative >> 2) & 0xFFF;
  // A directly addressed register with an offset names the register that far
  // on; arrays and buffer rows place their offsets themselves.
  if (mode == 0 && offset && !TakesOffset(type)) {
    // Temporary 3 with offset 2 becomes temporary 5. This happens before the range checks, so they
    // see the final number.
    reg += offset;
    s.relative &= ~(0xFFFu << 2);
  }
  switch (type) {
    case kTemp:
      if (reg < kIndexedTempBase) {
        if (!FitsTemporary(map, reg)) return false;
      } else {
        reg = MappedOrZero(map, reg);
      }
      break;
    case kIndexedTempArray: {
      const int64_t row = ArrayRow(map, reg, offset, mode);
      if (row < 0) return false;
      // An array element is an ordinary temporary from here on. The index mode is kept, so a
      // relative access still adds its index to the row.
      type = kTemp;
      reg = uint32_t(row);
      s.relative &= ~(0xFFFu << 2);
      break;
    }
    case kConstBuffer:
    case kLiteral:
    case kImmConstBuffer:
      if (mode == 2) return false;  // special-index rows are the register file's
      // Only a direct operand has a fixed row. With mode 1 the number and offset stay as decoded.
      if (mode == 0) {
        const int64_t row = DirectSpecialRow(map, type, reg, offset);
        if (row < 0) return false;
        reg = uint32_t(row);
        s.relative &= ~(0xFFFu << 2);
      }
      break;
    case kOutputO:  // an output read back
    case kInputV:
      type = type == kInputV ? kInput : kOutput;
      // Mode 0 offsets were added above, so only mode 2 is left to fold in. Mode 1 keeps its
      // offset in the record.
      if (mode == 2) {
        reg += offset;
        s.relative &= ~(0xFFFu << 2);
      }
      break;
    default:
      break;
  }
  // Temporaries were checked on their own path and are exempt here, because mapped rows may lie in
  // the range that FitsTemporary keeps from the program.
  if (reg > 0xFFFF || (type != kTemp && !Fits(map, type, reg))) return false;
  // Replaces only the 22 bits of number and type; the extended bits above them stay.
  s.reg = (s.reg & ~0x3FFFFFu) | type << 16 | reg;
  if (mode == 2)
    s.relativeRegister = (s.relativeRegister & ~0xFFFFu) | MappedOrZero(map, s.relativeRegister & 0xFFFF);
  return true;
}

}  // namespace

// Resolves the sources and then the destination of a decoded form. Returns the opcode, or -1 if an
// operand has no valid place, in which case the operands before it are already rewritten.
int32_t svpFinishDecodedInst(const SvpMapContext& map, SvpDecodedInst* f) {
  const uint32_t op = SvpOpcode(*f);
  if (op >= kSvpIlOpcodeRows) return -1;
  const uint32_t sources = svpSourceCount(*f);
  // Sources must come before the destination. If an instruction reads and first writes the same
  // indexed temporary, the read has to see it as unwritten and take row 0; entering the
  // destination first would give it the new row.
  for (uint32_t j = 0; j < sources && j < 3; ++j)
    if (!FinishSource(map, f->src[j])) return -1;
  if (svpIlOpcodeInfo(op).flags & kSvpInfoNoDestination) return int32_t(op);

  uint32_t type = (f->destination >> 16) & 0x3F;
  uint32_t reg = f->destination & 0xFFFF;
  const uint32_t mode = f->destRelative & 3;
  const uint32_t offset = (f->destRelativeRegister >> 19) & 0xFFF;
  if (mode == 0 && offset && !TakesOffset(type)) {
    reg += offset;
    f->destRelativeRegister &= ~(0xFFFu << 19);
  }
  // Output 99 is a placeholder for the row given by the context. It is replaced before the range
  // check, which then tests the real number.
  if (type == kOutput && reg == kOutputRemapRegister) reg = map.outputRemap;
  if (type == kTemp && reg < kIndexedTempBase) {
    if (!FitsTemporary(map, reg)) return -1;
  } else if (type == kTemp) {
    // Writing is what enters an indexed temporary into the map, so this lookup may claim a free
    // entry, unlike those for sources.
    const int64_t row = MapTemporary(map, reg, true);
    if (row < 0) return -1;  // a 29th indexed temporary has no row
    reg = uint32_t(row);
  } else if (type == kIndexedTempArray) {
    const int64_t row = ArrayRow(map, reg, offset, mode);
    if (row < 0) return -1;
    type = kTemp;
    reg = uint32_t(row);
    f->destRelativeRegister &= ~(0xFFFu << 19);
  } else if (type == kOutputO) {
    type = kOutput;
    if (mode == 2) {
      reg += offset;
      f->destRelativeRegister &= ~(0xFFFu << 19);
    }
  }
  if (reg > 0xFFFF || (type != kTemp && !Fits(map, type, reg))) return -1;
  f->destination = (f->destination & ~0x3FFFFFu) | type << 16 | reg;
  // The index register is itself a temporary that is read, so its number is translated without
  // entering it in the map.
  if (mode == 2)
    f->destRelativeRegister =
        (f->destRelativeRegister & ~0xFFFFu) | MappedOrZero(map, f->destRelativeRegister & 0xFFFF);
  return int32_t(op);
}

// The form should come from svpInitDecodedInst, because the arithmetic and flow decoder leaves
// unmentioned fields as they are. The word count is not passed on, so the caller has to know the
// instruction's length by other means.
bool svpDecodeForInterpreter(const SvpInterpState&, const uint32_t* tokens, uint32_t count, SvpDecodedInst* form) {
  if (!tokens || count == 0) return false;
  const uint32_t op = tokens[0] & 0xFFFF;
  if (op >= kSvpIlOpcodeRows) return false;
  SvpInstructionDecoder decode = svpDecoderFor(svpIlCategory(op));
  if (!decode || decode(tokens, count, form, nullptr) < 0) return false;
  SvpMapContext map;
  return svpFinishDecodedInst(map, form) >= 0;
}

}  // namespace orv::svp
