// The flow pre-pass between the token reader and the translator: what the
// translator receives of each decoded instruction.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "analysis/il/il_tokens.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/core/sc_interface.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

// IL opcodes the pre-pass handles.
enum IlFlowOp : uint32_t {
  kBreak = 6, kBreakc = 7, kCall = 8, kCallnz = 9, kComment = 15, kContinue = 16, kDef = 28, kDefb = 29,
  kElse = 39, kEnd = 40, kEndif = 41, kEndloop = 42, kFunc = 50, kIfc = 52, kIfnz = 53, kLoop = 62,
  kMov = 71, kRet = 83, kBreakLogicalz = 101, kBreakLogicalnz = 102, kCallLogicalz = 103,
  kCallLogicalnz = 104, kCase = 105, kDefault = 108, kEndswitch = 109, kEndfunc = 110, kIfLogicalz = 111,
  kIfLogicalnz = 112, kWhileloop = 113, kSwitch = 114, kRetDyn = 115, kRetLogicalz = 116,
  kRetLogicalnz = 117, kDclCb = 118, kIge = 152, kInitSharedRegisters = 210, kInitSharedRegistersEnd = 211,
  kHsCpPhase = 305, kHsForkPhase = 306, kHsJoinPhase = 307, kEndphase = 308, kDclFunctionBody = 313,
};

// PushContext pushes this word last, so it is the first one read when a saved context comes off
// the stack.
constexpr uint32_t kMarker = 0xFFFFFFFF;
constexpr uint32_t kMaxInlineDepth = 32;
constexpr uint32_t kTypeBool = 0, kTypeConst = 1, kTypeInt = 2;

// The 14 control bits above the opcode, bits 16 to 29. The rewrites replace just the low 16 bits
// of a token, so these survive them.
constexpr uint32_t Control(uint32_t token) { return token >> 16 & 0x3FFF; }
constexpr bool IsLoop(uint32_t op) { return op == kLoop || op == kWhileloop; }

// A plain register operand: one dimension, no relative or immediate index.
bool IsPlainOperand(const uint32_t* group, uint32_t type) {
  if (!group) return false;
  const uint32_t token = *group;
  return il::IlRegType(token) == type && il::IlRelativeMode(token) == 0 && !il::IlHasDimension(token) &&
         !il::IlHasImmediate(token);
}

// Words of the shared-register set-up loop that stands for opcode 210.
constexpr uint32_t kSharedRegisterLoop[] = {
    kDclCb,       0x041F0000, 1,                               // cb0[1]
    kMov,         0x00040000, 0x041F0000, 0,                   // r0 = cb0[0]
    kWhileloop,                                                //
    kIge,         0x00440000, 0x40, 0x00440000, 0, 0x00440000, 0x1111,  // r0.w = r0.x >= r0.y
    kIfLogicalnz, 0x00440000, 0x3333,                          //
    kBreak,       kEndif,     kInitSharedRegistersEnd, kEndloop,
};

}  // namespace

// Stage kinds 1 and 3 read set 1 and the others set 0. A null table is skipped. Bool and integer
// constants are numbered by their position in the table, while each float entry names its own
// register.
void LoadClientConstants(int32_t stageKind, const SCCompileInput& input, ILReader& reader) {
  const uint32_t set = stageKind == 1 || stageKind == 3 ? 1 : 0;
  if (const int32_t* bools = input.boolArrays[set])
    for (uint32_t i = 0; i < input.boolCounts[set]; ++i) reader.AddBoolConstant(static_cast<int32_t>(i), bools[i] != 0);
  if (auto ints = input.int4Tables[set])
    for (uint32_t i = 0; i < input.int4Counts[set]; ++i) reader.AddIntConstant(static_cast<int32_t>(i), ints[i]);
  if (const SCConstFloatEntry* floats = input.floatTables[set])
    for (uint32_t i = 0; i < input.floatCounts[set]; ++i) reader.AddFloatConstant(floats[i].reg, floats[i].values);
}

// ---- push-back stack ----------------------------------------------------------

void ILReader::PushWord(uint32_t word) {
  // Each push helper goes through here, so this one check bounds the stack even when a damaged
  // program keeps causing rewrites.
  if (pushBack_.size() >= kPushBackLimit) FailDamaged();
  pushBack_.push_back(word);
}

// The words come off in reverse: marker, mode, state, offset. The offset counts from the first
// instruction, so position 10 in a program whose instructions start at 2 is stored as 8.
void ILReader::PushContext(uint32_t offset, int32_t state, int32_t mode) {
  PushWord(offset);
  PushWord(static_cast<uint32_t>(state));
  PushWord(static_cast<uint32_t>(mode));
  PushWord(kMarker);
}

void ILReader::PushCurrentContext() { PushContext(position_ - firstInstruction_, state_, mode_); }

// Pushes in reverse, so that words[0] is read first.
void ILReader::PushTokens(const uint32_t* words, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) PushWord(words[i]);
  state_ = kStatePushBack;
}

// Turns a conditional instruction into an if, the inner instruction and an endif. A breakc of 5
// words becomes ifc in word 0 with its operands kept, break in word 5 and endif in word 6, 7 words
// in all. The callers drop the original, and the pushed words pass through the pre-pass again,
// where the new if may be folded.
void ILReader::PushIfRewrite(uint32_t ifOpcode, uint32_t tokenIndex, uint32_t innerOpcode) {
  if (tokenIndex + 2 > kBufferWords) FailDamaged();
  buffer_[0] = (buffer_[0] & ~0xFFFFu) | ifOpcode;
  buffer_[tokenIndex] = innerOpcode;
  buffer_[tokenIndex + 1] = kEndif;
  // The context must go on the stack before the tokens: it has to lie below them, and PushTokens
  // changes state_, which the context saves.
  PushCurrentContext();
  PushTokens(buffer_, tokenIndex + 2);
}

// Like PushIfRewrite, but the last word of the instruction belongs to the call and moves behind
// it. For three words {callnz, source, function}, tokenIndex is 2 and the result is {ifnz, source,
// call, function, endif}. lastToken is passed by value because the inner opcode overwrites the
// buffer word it came from.
void ILReader::PushIfCallRewrite(uint32_t ifOpcode, uint32_t tokenIndex, uint32_t innerOpcode,
                                 uint32_t lastToken) {
  if (tokenIndex == 0 || tokenIndex + 3 > kBufferWords) FailDamaged();
  buffer_[0] = (buffer_[0] & ~0xFFFFu) | ifOpcode;
  buffer_[tokenIndex] = innerOpcode;
  buffer_[tokenIndex + 1] = lastToken;
  buffer_[tokenIndex + 2] = kEndif;
  PushCurrentContext();
  PushTokens(buffer_, tokenIndex + 3);
}

// Unlike the if rewrites, the current instruction stays in buffer_ to be delivered, and
// innerOpcode is what the next decode reads.
void ILReader::PushAfter(uint32_t opcode, uint32_t, uint32_t innerOpcode) {
  buffer_[0] = (buffer_[0] & ~0xFFFFu) | opcode;
  PushCurrentContext();
  PushTokens(&innerOpcode, 1);
}

// The loop's words are read through the pre-pass like program text, so its loop and if are tracked
// and closed like those of the shader. Reading then goes on after the replaced instruction.
void ILReader::PushSharedRegisterLoop() {
  tokenIndex_ = 0;
  PushCurrentContext();
  PushTokens(kSharedRegisterLoop, static_cast<uint32_t>(std::size(kSharedRegisterLoop)));
}

// ---- small state helpers ---------------------------------------------------------

void ILReader::SaveMode(int32_t newMode) {
  if (savedModes_.size() >= kPushBackLimit) FailDamaged();
  savedModes_.push_back(mode_);
  mode_ = newMode;
}

void ILReader::RestoreMode() {
  if (savedModes_.empty()) FailDamaged();
  mode_ = savedModes_.back();
  savedModes_.pop_back();
}

ILReader::Construct& ILReader::InnermostSwitch() {
  if (constructs_.empty() || constructs_.back().opcode != kSwitch) FailDamaged();
  return constructs_.back();
}

// The popped value tells how the if was treated: 0 means it was delivered, 1 that it was folded
// with a true condition, 2 that it was folded with a false one. The endif of a folded if must be
// dropped.
int32_t ILReader::PopIf() {
  if (ifStack_.empty()) FailDamaged();  // endif or else without an open if
  const int32_t top = ifStack_.back();
  ifStack_.pop_back();
  return top;
}

// Pops in the opposite order to the pushes in InlineCall, which saves returnSeen_, openLoops_ and
// then openIfs_. Changing one side alone would mix up the counters.
void ILReader::PopSavedCounters() {
  if (savedCounters_.size() < 3) FailDamaged();
  openIfs_ = savedCounters_.back();
  savedCounters_.pop_back();
  openLoops_ = savedCounters_.back();
  savedCounters_.pop_back();
  returnSeen_ = savedCounters_.back() != 0;
  savedCounters_.pop_back();
}

// The instruction gets one trailing word (operand-end 1, one trailing word).
void ILReader::SetTrailingWord(uint32_t value) {
  buffer_[1] = value;
  operandEnd_ = 1;
  trailingCount_ = 1;
  tokenIndex_ = 2;
}

// A delivered if is counted twice: openIfs_ tells a return whether it is conditional within its
// function, and the construct's own count tells a break or continue whether it sits straight in a
// case. Folded ifs enter neither count.
void ILReader::OpenDeliveredIf() {
  ifStack_.push_back(0);
  ++openIfs_;
  if (!constructs_.empty()) ++constructs_.back().openIfs;
}

void ILReader::PushConstruct(uint32_t opcode) {
  Construct c;
  c.opcode = opcode;
  // CloseFoldedIfs later treats entries above this depth as belonging to the construct.
  c.ifDepth = ifStack_.size();
  constructs_.push_back(c);
}

// Ifs decided at compile time whose endif a return or a skipped switch
// section never reached: they are closed with their construct. An if the
// translator received must have been closed by then.
void ILReader::CloseFoldedIfs(const Construct& c) {
  if (ifStack_.size() < c.ifDepth) FailDamaged();
  for (size_t i = c.ifDepth; i < ifStack_.size(); ++i)
    if (ifStack_[i] == 0) FailDamaged();
  ifStack_.resize(c.ifDepth);
}

// Every construct the translator received is closed; ifs decided at compile
// time may be left open by a return of the main program.
void ILReader::CheckBalancedAtEnd() const {
  const bool deliveredIfOpen = std::find(ifStack_.begin(), ifStack_.end(), 0) != ifStack_.end();
  if (deliveredIfOpen || !constructs_.empty() || !savedCounters_.empty() || !savedModes_.empty() ||
      mode_ != kModeNormal)
    FailDamaged();
}

// Switches to the second program. The context pushed first lies at the bottom of the emptied stack
// with the end state, so reading ends once the main program returns to it. Clearing following_
// keeps the program from being started twice, and its instructions begin after two leading words.
void ILReader::StartFollowingProgram() {
  inlineDepth_ = 0;
  pushBack_.clear();
  PushContext(0, kStateEnd, kModeNormal);
  program_ = following_;
  count_ = followingCount_;
  following_ = nullptr;
  version_ = program_ + 1;
  firstInstruction_ = position_ = instructionStart_ = 2;
  state_ = kStateStream;
}

// ---- the pre-pass -----------------------------------------------------------------

bool ILReader::NextInstruction() {
  int32_t nesting = 0;
  int32_t skipDepth = 0;
  for (;;) {
    // Nesting is bounded by the work budget; this keeps damaged programs
    // from holding more than a small amount of memory on top of it.
    if (ifStack_.size() + constructs_.size() > kPushBackLimit) FailDamaged();
    tokenIndex_ = 0;
    if (state_ == kStateRestart) StartFollowingProgram();
    uint32_t t = 0;
    if (!DecodeInstruction(&t)) {
      CheckBalancedAtEnd();
      return false;
    }
    tokenIndex_ = t;
    if (state_ == kStateRestart) return true;  // the first program's endmain
    const uint32_t opcode = CurrentOpcode();
    if (mode_ != kModeNormal) {
      bool handled = false;
      if (!HandleModes(opcode, nesting, handled)) continue;
      if (!handled) continue;
    }
    // Code after an unconditional jump is dropped up to the close of its block. With break, if,
    // endif, endif the depth goes 1, 0, -1, and the last endif ends the skip and is handled
    // normally. An else at depth 0 ends it too, since the other branch is live. The places that
    // set skipRest_ deliver their instruction, so skipDepth starts at 0 in the next call.
    if (skipRest_) {
      if (IlIsBlockCloseOpcode(opcode)) {
        if (opcode == kElse && skipDepth > 0) continue;
        if (--skipDepth >= 0) continue;
        skipRest_ = false;
      } else {
        if (IlIsBlockOpenOpcode(opcode)) ++skipDepth;
        continue;
      }
    }
    if (HandleInstruction(opcode)) {
      ++delivered_;
      return true;
    }
  }
}

// Modes 1-6. Returns false to drop the instruction; true with `handled` to
// go on with the opcode handling.
bool ILReader::HandleModes(uint32_t opcode, int32_t& nesting, bool& handled) {
  switch (mode_) {
    case kModeSkipElse:
      if (nesting == 0 && opcode == kEndif) {
        mode_ = kModeNormal;
        PopIf();
      }
      if (IlIsIfOpcode(opcode)) ++nesting;
      if (opcode == kEndif) --nesting;
      return false;
    // The then part of an if known to be false. An else at the same level ends the skip and is
    // dropped, while the entry 2 stays on ifStack_ so that the matching endif is dropped later.
    case kModeSkipThen:
      if (nesting == 0 && (opcode == kElse || opcode == kEndif)) {
        mode_ = kModeNormal;
        if (opcode == kEndif) PopIf();
        return false;
      }
      if (IlIsIfOpcode(opcode)) ++nesting;
      if (opcode == kEndif) --nesting;
      return false;
    // Started by the first inlined call. One pass up to the end instruction records where the body
    // of each function begins, then reading jumps to the wanted one. A second definition of the
    // wanted function fails; for other functions the first definition is kept.
    case kModeScanFunctions:
      if (opcode == kFunc) {
        const uint32_t number = buffer_[1] & 0xFFFF;
        if (number == searchedFunction_) {
          if (foundFunction_ != kNoPosition) compiler_->Fail(kStatusFunctionRedefined, number);
          foundFunction_ = position_;
        }
        functions_.try_emplace(number, position_);
      } else if (opcode == kEnd) {
        if (foundFunction_ == kNoPosition) compiler_->Fail(kStatusUnknownFunction, searchedFunction_);
        position_ = foundFunction_;
        mode_ = kModeNormal;
      }
      return false;
    case kModeSkipToCase:
      if ((opcode == kCase || opcode == kEndswitch) && nesting == 0) {
        RestoreMode();
        // The skip of a default body was started inside a skip to the endswitch, so the same
        // instruction is judged again under that outer mode.
        if (mode_ == kModeSkipToEndSwitch) return HandleModes(opcode, nesting, handled);
        handled = true;
        return true;
      }
      if (opcode == kEndswitch) --nesting;
      if (opcode == kSwitch) ++nesting;
      return false;
    // Drops what follows the break of a case. The label or endswitch that ends the skip is then
    // handled normally, so it can open the next case.
    case kModeSkipToLabel:
      if ((opcode == kCase || opcode == kDefault || opcode == kEndswitch) && nesting == 0) {
        RestoreMode();
        handled = true;
        return true;
      }
      if (opcode == kEndswitch) --nesting;
      if (opcode == kSwitch) ++nesting;
      return false;
    case kModeSkipToEndSwitch:
      if (opcode == kSwitch) {
        ++nesting;
      } else if (opcode == kEndswitch) {
        if (nesting == 0) {
          RestoreMode();
          handled = true;
          return true;
        }
        --nesting;
      }
      return false;
    default:
      FailDamaged();
  }
}

// Opcode handling in mode 0: true delivers the instruction, false drops it.
bool ILReader::HandleInstruction(uint32_t opcode) {
  switch (opcode) {
    case kBreak: {
      const uint32_t inner = InnermostConstruct();
      if (IsLoop(inner)) {
        skipRest_ = true;
        return true;
      }
      if (inner != kSwitch && inner != kCall) FailDamaged();  // break outside any loop or switch
      Construct& c = constructs_.back();
      // Under an open if the break is conditional, so the case goes on after the endif. It is
      // delivered under its own opcode and the state of the case is left alone.
      if (c.openIfs != 0) {
        buffer_[0] = (buffer_[0] & ~0xFFFFu) | kIlOpBreakFromSwitch;
        return true;
      }
      // The default body is delivered after the cases, so its break needs no instruction and the
      // rest of the switch is skipped.
      if (c.defaultPass) {
        SaveMode(kModeSkipToEndSwitch);
        return false;
      }
      if (c.inCase) {
        c.inCase = false;
        SaveMode(kModeSkipToLabel);
        return true;
      }
      return false;
    }
    case kBreakc:
      PushIfRewrite(kIfc, tokenIndex_, kBreak);
      return false;
    case kCall:
      // Calls at the depth limit are dropped, which ends the expansion of a recursive program that
      // would otherwise be inlined forever.
      if (static_cast<uint32_t>(inlineDepth_) == kMaxInlineDepth) return false;
      if (!CallsInlined() || functionBodiesDeclared_) {
        callDelivered_ = true;
        return true;
      }
      return InlineCall();
    case kCallnz:
      if (static_cast<uint32_t>(inlineDepth_) >= kMaxInlineDepth) return false;
      PushIfCallRewrite(kIfnz, tokenIndex_ - 1, kCall, buffer_[tokenIndex_ - 1]);
      return false;
    case kComment:
      return false;
    case kContinue:
      // Straight in a case, the continue leaves the case as well: skipping
      // to the next block close would run past the endswitch.
      if (InCaseBody())
        EndCaseAfter(kContinue);
      else
        skipRest_ = true;
      return true;
    case kDef:
    case kDefb:
      if (compiler_->IsOption(Option::Unnamed0)) return false;
      if (compiler_->IsOption(Option::RecordLiteralDefinitions)) RecordLiteral(opcode);
      return true;
    case kElse:
      if (ifStack_.empty()) FailDamaged();
      // The condition was true at compile time and the then part has been read, so the else part
      // is skipped. A folded false if does not get here, because its else is consumed by
      // kModeSkipThen.
      if (ifStack_.back() == 1) {
        mode_ = kModeSkipElse;
        return false;
      }
      return true;
    case kEndif:
      if (PopIf() != 0) {
        mode_ = kModeNormal;
        return false;
      }
      --openIfs_;
      if (!constructs_.empty()) --constructs_.back().openIfs;
      return true;
    case kEndloop:
      if (constructs_.empty() || !IsLoop(constructs_.back().opcode)) FailDamaged();
      constructs_.pop_back();
      --openLoops_;
      return true;
    case kIfc:
      return FoldIfc();
    case kIfnz:
      return FoldIfnz();
    case kLoop:
    case kWhileloop:
      ++openLoops_;
      PushConstruct(opcode);
      return true;
    case kRet:
      if (ReturnFromInline()) return false;
      returnDelivered_ = true;
      return true;
    case kBreakLogicalz:
    case kBreakLogicalnz:
      PushIfRewrite(opcode == kBreakLogicalz ? kIfLogicalz : kIfLogicalnz, tokenIndex_, kBreak);
      return false;
    case kCallLogicalz:
    case kCallLogicalnz:
      if (static_cast<uint32_t>(inlineDepth_) >= kMaxInlineDepth) return false;
      PushIfCallRewrite(opcode == kCallLogicalz ? kIfLogicalz : kIfLogicalnz, tokenIndex_ - 1, kCall,
                        buffer_[tokenIndex_ - 1]);
      return false;
    case kCase:
      return HandleCase();
    case kDefault:
      return HandleDefault();
    case kEndswitch:
      return HandleEndSwitch();
    case kEndfunc:
      buffer_[0] = (buffer_[0] & ~0xFFFFu) | kRet;
      return !ReturnFromInline();
    case kIfLogicalz:
    case kIfLogicalnz:
      OpenDeliveredIf();
      return true;
    case kSwitch:
      PushConstruct(kSwitch);
      return true;
    case kRetDyn:
      return HandleDynamicReturn();
    case kRetLogicalz:
    case kRetLogicalnz:
      // The return becomes an if around a kRetDyn, which HandleDynamicReturn handles when it is
      // read back.
      PushIfRewrite(opcode == kRetLogicalz ? kIfLogicalz : kIfLogicalnz, tokenIndex_, kRetDyn);
      return false;
    case kInitSharedRegisters:
      PushSharedRegisterLoop();
      return false;
    case kHsCpPhase:
    case kHsForkPhase:
    case kHsJoinPhase:
      // Opcode and control bits are kept so that HandleEndPhase can tell whether the next phase
      // continues this one.
      hullPhaseOpcode_ = opcode;
      hullPhaseControl_ = Control(buffer_[0]);
      inHullPhase_ = true;
      return true;
    case kEndphase:
      return HandleEndPhase();
    case kDclFunctionBody:
      functionBodiesDeclared_ = true;
      return true;
    default:
      return true;
  }
}

// ---- calls and returns -------------------------------------------------------------

bool ILReader::InlineCall() {
  const uint32_t number = buffer_[1] & 0xFFFF;
  PushCurrentContext();
  ++inlineDepth_;
  savedCounters_.push_back(returnSeen_ ? 1 : 0);
  savedCounters_.push_back(openLoops_);
  savedCounters_.push_back(openIfs_);
  // The callee starts with its own counts, so an if or loop open in the caller does not make a
  // return inside the callee look conditional.
  returnSeen_ = false;
  openLoops_ = 0;
  openIfs_ = 0;
  if (!functionMapMade_) {
    functionMapMade_ = true;
    searchedFunction_ = number;
    foundFunction_ = kNoPosition;
    mode_ = kModeScanFunctions;
    position_ = firstInstruction_;
  } else {
    auto it = functions_.find(number);
    if (it == functions_.end()) compiler_->Fail(kStatusUnknownFunction, number);
    mode_ = kModeNormal;
    position_ = it->second;
  }
  state_ = kStateStream;
  // This record separates the callee's ifs and constructs from the caller's. ReturnFromInline
  // requires it to be innermost again, so a loop or switch left open in the function fails there.
  PushConstruct(kCall);
  return false;
}

// `ret`, and `endfunc` rewritten to `ret`: true drops the instruction.
bool ILReader::ReturnFromInline() {
  if (inHullPhase_ && inlineDepth_ == 0) {
    if (!returnSeen_) return true;
    buffer_[0] = (buffer_[0] & ~0xFFFFu) | kEndfunc;
    SetTrailingWord(0);
    returnSeen_ = false;
    return false;
  }
  if (!CallsInlined() || functionBodiesDeclared_) return true;
  const bool returnSeenBefore = returnSeen_;
  --inlineDepth_;
  if (inlineDepth_ >= 0) {
    PopSavedCounters();
    // The innermost construct must be the call's own record.
    if (constructs_.empty() || constructs_.back().opcode != kCall) FailDamaged();
    CloseFoldedIfs(constructs_.back());
    // Below depth 0 it is the main program that has returned: there is no call record to remove,
    // and the counters are simply cleared.
    constructs_.pop_back();
  } else {
    openIfs_ = 0;
    openLoops_ = 0;
    returnSeen_ = false;
  }
  state_ = kStatePushBack;
  // If a dynamic return was delivered in this function, an endfunc must mark where it lands. Both
  // carry the same depth: a return at depth 2 has the word 2, and here inlineDepth_ has dropped to
  // 1, so 1 + 1 gives 2 again.
  if (!returnSeenBefore) return true;
  buffer_[0] = (buffer_[0] & ~0xFFFFu) | kEndfunc;
  SetTrailingWord(static_cast<uint32_t>(inlineDepth_ + 1));
  return false;
}

// The innermost construct is a switch and no if of it is open: the
// instruction sits straight in a case (or the default) body.
bool ILReader::InCaseBody() const {
  return !constructs_.empty() && constructs_.back().opcode == kSwitch && constructs_.back().openIfs == 0;
}

// The instruction, delivered, ends the case it sits in: in the default pass
// the rest of the switch is skipped, otherwise a break follows it. A continue
// in a default with no case before it jumps whatever the value: what follows
// the switch up to the end of the enclosing block is dropped, as after a
// continue outside a switch (the loop's endloop ends that at the latest).
void ILReader::EndCaseAfter(uint32_t opcode) {
  Construct& c = constructs_.back();
  if (!c.defaultPass) {
    // The pushed break is read next and closes the case through the kBreak handling, so code after
    // the jump is skipped up to the next label.
    PushAfter(opcode, tokenIndex_, kBreak);
    return;
  }
  SaveMode(kModeSkipToEndSwitch);
  if (opcode == kContinue && !c.caseDelivered) c.restDead = true;
}

bool ILReader::HandleDynamicReturn() {
  const bool inSwitch = InCaseBody();
  // An open switch is in neither counter, so it is checked separately. Ifs folded at compile time
  // do not count as open, which makes a return inside one unconditional.
  const bool nothingOpen = openIfs_ == 0 && openLoops_ == 0 && !inSwitch;
  if ((inHullPhase_ && inlineDepth_ == 0) || (CallsInlined() && !functionBodiesDeclared_)) {
    if (nothingOpen) {
      buffer_[0] = (buffer_[0] & ~0xFFFFu) | kRet;
      if (ReturnFromInline()) return false;
      returnDelivered_ = true;
      return true;
    }
    SetTrailingWord(static_cast<uint32_t>(inlineDepth_));
    // Remembered so that the function's final return delivers the endfunc this return jumps to.
    returnSeen_ = true;
    if (!inSwitch)
      skipRest_ = true;
    else
      EndCaseAfter(kRetDyn);
    returnDelivered_ = true;
    return true;
  }
  if (nothingOpen) {
    buffer_[0] = (buffer_[0] & ~0xFFFFu) | kRet;
    openIfs_ = 0;
    openLoops_ = 0;
    returnSeen_ = false;
    // A return with nothing open is a plain `ret`, and goes as one does:
    // delivered, it would end the main program with code still to come
    // (blocks after the exit).
    if (ReturnFromInline()) return false;
  }
  returnDelivered_ = true;
  return true;
}

// ---- constant conditions -------------------------------------------------------------

void ILReader::RecordLiteral(uint32_t opcode) {
  const uint32_t* dst = dstGroups_[0];
  if (!dst || trailingCount_ == 0) FailDamaged();
  const int32_t number = ILOperandRegisterNumber(*dst, nullptr);
  const uint32_t* words = &buffer_[operandEnd_];
  if (opcode == kDefb) {
    AddBoolConstant(number, words[0] != 0 ? 1 : 0);
    return;
  }
  if (trailingCount_ < 4) FailDamaged();
  const uint32_t type = il::IlRegType(*dst);
  if (type == kTypeConst) {
    float v[4];
    std::memcpy(v, words, sizeof v);
    AddFloatConstant(number, v);
  } else if (type == kTypeInt) {
    int32_t v[4];
    std::memcpy(v, words, sizeof v);
    AddIntConstant(number, v);
  }
}

// Decides the comparison when both operands are plain constant registers with known values;
// otherwise the ifc is delivered. With relation 3 and values 2.0 and 1.0, 2.0 > 1.0 holds, so 1 is
// pushed, the ifc is dropped and the then part is read on.
bool ILReader::FoldIfc() {
  const uint32_t* a = srcGroups_[0];
  const uint32_t* b = srcGroups_[1];
  if (compiler_->IsOption(Option::RecordLiteralDefinitions) && IsPlainOperand(a, kTypeConst) &&
      IsPlainOperand(b, kTypeConst)) {
    float x[4], y[4];
    const uint32_t modA = il::IlHasModifier(*a) ? a[1] : 0;
    const uint32_t modB = il::IlHasModifier(*b) ? b[1] : 0;
    if (FindFloatConstant(ILRegisterNumber(*a, nullptr), x, modA) &&
        FindFloatConstant(ILRegisterNumber(*b, nullptr), y, modB)) {
      bool result = false;
      switch (Control(buffer_[0]) & 7) {
        case 0: result = x[0] != y[0]; break;
        case 1: result = x[0] == y[0]; break;
        case 2: result = x[0] >= y[0]; break;
        case 3: result = x[0] > y[0]; break;
        case 4: result = x[0] <= y[0]; break;
        case 5: result = x[0] < y[0]; break;
        default: break;
      }
      if (result) {
        ifStack_.push_back(1);
      } else {
        ifStack_.push_back(2);
        mode_ = kModeSkipThen;
      }
      return false;
    }
  }
  OpenDeliveredIf();
  return true;
}

bool ILReader::FoldIfnz() {
  const uint32_t* a = srcGroups_[0];
  // A negative value means unknown, either because the operand is not a plain bool register or
  // because no constant was found. The if is then left to run time.
  const int32_t value = IsPlainOperand(a, kTypeBool) ? FindBoolConstant(ILRegisterNumber(*a, nullptr)) : -1;
  if (value < 0) {
    OpenDeliveredIf();
    return true;
  }
  if (value) {
    ifStack_.push_back(1);
  } else {
    ifStack_.push_back(2);
    mode_ = kModeSkipThen;
  }
  return false;
}

// ---- switch -------------------------------------------------------------------------------

bool ILReader::HandleCase() {
  Construct& c = InnermostSwitch();
  if (c.defaultPass) return false;
  if (c.inCase) {
    // Only the first label fallen into is kept. Later ones are met again when reading returns to
    // this one.
    if (c.pending == kNoPosition) c.pending = instructionStart_;
    return false;
  }
  // The previous case has ended, so the label it fell into gets its turn before this one, which is
  // reached again afterwards.
  if (c.pending != kNoPosition) {
    position_ = c.pending;
    mode_ = kModeNormal;
    c.pending = kNoPosition;
    return false;
  }
  c.inCase = true;
  c.caseDelivered = true;
  return true;
}

// Remembers where the default starts but delivers it only in the default pass, after the cases.
// Outside that pass its body is skipped up to the next case, unless an open case falls into it;
// then the label is dropped and the body becomes part of that case.
bool ILReader::HandleDefault() {
  Construct& c = InnermostSwitch();
  c.defaultPosition = instructionStart_;
  if (!c.inCase) {
    if (c.defaultPass) return true;
    SaveMode(kModeSkipToCase);
    return false;
  }
  return c.defaultPass;
}

// The endswitch may be read several times before it is delivered. First an open case gets its
// missing break, then a label that was fallen into is read again, then the default is delivered.
// It goes out when none of these is left.
bool ILReader::HandleEndSwitch() {
  Construct& c = InnermostSwitch();
  // An if of the switch still open crosses the two constructs; going on
  // would re-deliver the open case around it again and again.
  if (c.openIfs != 0) FailDamaged();
  if (c.inCase && c.pending != kNoPosition) {
    // The break is pushed above the context, so it ends the open case before reading goes back to
    // the pending label.
    PushContext(c.pending - firstInstruction_, kStateStream, kModeNormal);
    PushWord(kBreak);
    c.pending = kNoPosition;
    state_ = kStatePushBack;
    return false;
  }
  if (!c.inCase && c.pending != kNoPosition) {
    position_ = c.pending;
    c.pending = kNoPosition;
    state_ = kStateStream;
    return false;
  }
  if (c.inCase) {
    // The last case has no break of its own. One is supplied and the endswitch itself is read
    // again, this time with no case open.
    PushContext(instructionStart_ - firstInstruction_, kStateStream, kModeNormal);
    PushWord(kBreak);
    state_ = kStatePushBack;
    return false;
  }
  if (c.defaultPosition != kNoPosition && !c.defaultPass) {
    position_ = c.defaultPosition;
    // Set once and never cleared for this switch, so the jump back to the default happens a single
    // time.
    c.defaultPass = true;
    return false;
  }
  CloseFoldedIfs(c);
  if (c.restDead) skipRest_ = true;
  constructs_.pop_back();
  return true;
}

// ---- hull phases ---------------------------------------------------------------------------

bool ILReader::HandleEndPhase() {
  // Peek at the next program word; nothing is read past the program.
  if (state_ == kStateStream && position_ < count_) {
    const uint32_t next = program_[position_];
    buffer_[1] = next;
    if ((next & 0xFFFF) == hullPhaseOpcode_ && Control(next) == hullPhaseControl_) {
      uint32_t t = 0;
      if (!DecodeInstruction(&t)) FailDamaged();
      return false;
    }
  }
  inHullPhase_ = false;
  return true;
}

}  // namespace orv::sc
