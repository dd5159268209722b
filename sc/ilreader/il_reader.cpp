// Token fetch, instruction decode, the translator's queries, constant lookups,
// stage selection and the program descriptor.
#include "sc/ilreader/il_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using il::IlHasDimension;
using il::IlHasImmediate;
using il::IlHasModifier;
using il::IlRegType;
using il::IlRelativeMode;

// As an opcode word from the push-back stack, this announces a saved context instead of an
// instruction. IlTokenFetch tests for it at buffer word 0 alone, so an operand word with the same
// bits passes through as data.
constexpr uint32_t kMarker = 0xFFFFFFFF;
constexpr uint32_t kOpEnd = il::IlOpcodeByName("end"), kOpEndMain = il::IlOpcodeByName("endmain"),
                   kOpComment = il::IlOpcodeByName("comment"), kOpDclpi = il::IlOpcodeByName("dclpi");
constexpr uint32_t kOpDet = 30, kOpTranspose = 98, kOpBufinfo = 318;
constexpr uint32_t kBit26 = 1u << 26, kBit28 = 1u << 28, kBit29 = 1u << 29, kBit30 = 1u << 30,
                   kBit31 = 1u << 31;

// Takes bits 16 to 29 and leaves out bits 30 and 31, which for many opcodes announce modifier
// words. For example, 0x80040076 gives 4.
constexpr uint32_t Control(uint32_t token) { return token >> 16 & 0x3FFF; }

// How the words between the opcode token and the operands are counted.
enum class Rule : uint8_t {
  // Must stay the first enumerator: BuildRules value-initialises its table, so an opcode missing
  // from kRules gets the rule numbered 0.
  General,         // one word for bit 31 and one for bit 30
  DclCb,           // bit 31: immediate data block; else nothing
  ThreadCounts,    // trailing words: the larger of the shape's and the control value
  Uav,             // bit 28 adds one source
  NoModifiers,
  SampleFamily,    // bit 29 adds one word, then as Resinfo
  Resinfo,         // bit 28 adds two sources and one word (none for bufinfo), then General
  RasterizerInfo,  // as Resinfo with bit 26
  SrvLoad,         // bit 28 adds one source, then General
  MacroCall,       // fails the compile
  OneModifier,
  TwoModifiers,
  ValueList,       // a count word and that many words
  TwoWordsAndValueList,
};

struct RuleRange {
  uint16_t first, last;
  Rule rule;
};
// Both ends of a range are inclusive. No two ranges overlap; if they did, the later entry would
// win, since BuildRules writes them in order.
constexpr RuleRange kRules[] = {
    {118, 118, Rule::DclCb},          {212, 213, Rule::ThreadCounts},   {125, 125, Rule::Uav},
    {128, 128, Rule::Uav},            {224, 229, Rule::Uav},            {233, 255, Rule::Uav},
    {390, 391, Rule::Uav},            {394, 395, Rule::Uav},            {402, 407, Rule::Uav},
    {231, 232, Rule::NoModifiers},    {134, 134, Rule::SampleFamily},   {136, 141, Rule::SampleFamily},
    {199, 199, Rule::SampleFamily},   {201, 201, Rule::SampleFamily},   {292, 294, Rule::SampleFamily},
    {318, 321, Rule::SampleFamily},   {351, 351, Rule::SampleFamily},   {135, 135, Rule::Resinfo},
    {200, 200, Rule::RasterizerInfo}, {207, 207, Rule::RasterizerInfo}, {260, 261, Rule::SrvLoad},
    {347, 347, Rule::MacroCall},      {423, 423, Rule::OneModifier},    {424, 424, Rule::TwoModifiers},
    {314, 314, Rule::ValueList},      {315, 315, Rule::TwoWordsAndValueList},
};
// Expands the ranges into one entry per opcode at compile time, so decoding costs a single lookup.
// A range that runs past kIlOpcodeRowCount breaks the build, because an out-of-bounds index is not
// a constant expression.
constexpr std::array<Rule, kIlOpcodeRowCount> BuildRules() {
  std::array<Rule, kIlOpcodeRowCount> rules{};
  for (const RuleRange& r : kRules)
    for (uint32_t op = r.first; op <= r.last; ++op) rules[op] = r.rule;
  return rules;
}
constexpr std::array<Rule, kIlOpcodeRowCount> kRuleOf = BuildRules();

// Registers beyond the first that an operand names: {opcode, position, extra}.
struct ExtraRegisters {
  uint16_t opcode;
  uint8_t position;  // 0 destination, 1.. sources
  // Counts the registers after the named one, so 3 means four in a row. It can't exceed 3, the
  // first dimension of dstCopies_ and srcCopies_.
  uint8_t extra;
};
constexpr ExtraRegisters kExtraRegisters[] = {
    {kOpDet, 1, 3},        {kOpTranspose, 0, 3}, {kOpTranspose, 1, 3}, {556, 2, 3}, {558, 2, 3},
    {557, 2, 2},           {559, 2, 2},          {560, 2, 1},
};
// Returns 0 for an operand that names a single register, which the decoder takes as "make no
// copies".
uint32_t ExtraRegistersOf(uint32_t opcode, uint32_t position) {
  for (const ExtraRegisters& e : kExtraRegisters)
    if (e.opcode == opcode && e.position == position) return e.extra;
  return 0;
}

// Indexed by the shader type. It can't be replaced by a shift: type 4 gives 256 and type 5 gives
// 128.
constexpr uint32_t kStageBits[] = {2, 4, 16, 64, 256, 128};

}  // namespace

// ---- opcode classes ---------------------------------------------------------

bool IlIsIfOpcode(uint32_t token) {
  // Callers may pass a whole opcode token, so the control and flag bits in the upper half are
  // masked off before the comparison.
  const uint32_t op = token & 0xFFFF;
  return op == 52 || op == 53 || op == 111 || op == 112;
}
bool IlIsBlockCloseOpcode(uint32_t token) {
  const uint32_t op = token & 0xFFFF;
  return op == 39 || op == 40 || op == 41 || op == 42 || op == 43 || op == 83;
}
bool IlIsBlockOpenOpcode(uint32_t token) {
  const uint32_t op = token & 0xFFFF;
  // Opcode 39 is in the close list as well, so it ends one block and starts the next; a nesting
  // count has to apply both tests to it.
  return op == 39 || op == 50 || op == 52 || op == 53 || op == 62 || op == 111 || op == 112 || op == 113;
}

// ---- program descriptor and stage selection ---------------------------------

ShaderProgramDescriptor MakeProgramDescriptor(const uint32_t* tokens, uint32_t tokenCount, void* owner) {
  ShaderProgramDescriptor d;
  d.owner = owner;
  d.programCount = 1;
  // The pointer is stored without copying the words, so the token array has to outlive the
  // descriptor.
  d.program0 = tokens;
  // A null or too short program still counts as one program but keeps stage bit 0. Otherwise a
  // version token of 0x00030000, for instance, is type 3 and gives bit 64.
  if (tokens && tokenCount >= 2) {
    const uint32_t type = tokens[1] >> 16 & 0xFF;
    d.stageBit = type < std::size(kStageBits) ? kStageBits[type] : 0;
  }
  return d;
}

void ReleaseProgramDescriptor(ShaderProgramDescriptor& descriptor) {
  // Frees the pointer array but not the programs its entries point to. Clearing the field
  // afterwards makes a second call harmless, as delete[] on null does nothing.
  delete[] descriptor.furtherPrograms;
  descriptor.furtherPrograms = nullptr;
}

void SelectStageChipModel(uint32_t versionToken, Compiler* compiler) {
  const uint32_t type = versionToken >> 16 & 0xFF;
  // Written before the range check below, so the CFG receives even a type above 5.
  if (compiler->cfg) compiler->cfg->stage = static_cast<int32_t>(type);
  HwChip* holder = compiler->holder;
  if (!holder || type > 5) return;
  switch (type) {
    case 1:
      // A holder without its own model for the stage leaves the current chip in place, but the
      // stage is still selected on the holder. The other cases work the same way.
      if (holder->pixelModel) compiler->chip = holder->pixelModel;
      holder->SelectPixelStage();
      break;
    case 2:
      if (holder->geometryModel) compiler->chip = holder->geometryModel;
      holder->SelectGeometryStage();
      break;
    case 3:
      if (holder->computeModel) compiler->chip = holder->computeModel;
      holder->SelectComputeStage();
      break;
    // Reached for types 0, 4 and 5, since anything above 5 has already returned.
    default:
      if (holder->vertexModel) compiler->chip = holder->vertexModel;
      holder->SelectVertexStage();
      break;
  }
}

// ---- construction -------------------------------------------------------------

ILReader::ILReader(const uint32_t* tokens, uint32_t tokenCount, Compiler* compiler) : compiler_(compiler) {
  // The guard context: restoring it ends the reader.
  PushContext(0, kStateEnd, kModeNormal);
  // program_ stays null here. That is fine because the end state makes IlTokenFetch produce an
  // `endmain` and return false without touching the program.
  if (!tokens || tokenCount < 2) {
    state_ = kStateEnd;
    return;
  }
  program_ = tokens;
  count_ = tokenCount;
  version_ = tokens + 1;
  // Has to come before the first decode: DecodeInstruction takes each opcode's operand shape from
  // compiler_->chip.
  SelectStageChipModel(*version_, compiler_);
  // Instructions start at word 2, after the leading word and the version token. Saved contexts
  // store their positions relative to firstInstruction_.
  firstInstruction_ = position_ = instructionStart_ = 2;
}

void ILReader::SetFollowingProgram(const uint32_t* tokens, uint32_t tokenCount) {
  // A second program too short to hold a version token is treated as absent, so the first
  // program's end then finishes the reading.
  following_ = tokens && tokenCount >= 2 ? tokens : nullptr;
  followingCount_ = following_ ? tokenCount : 0;
}

// IlTokenFetch updates instructionStart_ in the stream state alone, so damage found in pushed-back
// tokens is reported at the stream instruction read before them.
void ILReader::FailDamaged() const { compiler_->Fail(kStatusInternal, instructionStart_); }

bool ILReader::CallsInlined() const { return compiler_->IsOption(Option::InlineCalls); }

// ---- token fetch ----------------------------------------------------------------

bool ILReader::IlTokenFetch(uint32_t i) {
  if (i >= kBufferWords) FailDamaged();
  // Goes round again just after a context was restored: the marker is dropped and word 0 is
  // fetched anew from the source the context names.
  for (;;) {
    switch (state_) {
      case kStateStream:
        // Set before the bounds check, so that a program without an end reports the offset where
        // the next instruction was due.
        if (i == 0) instructionStart_ = position_;
        if (position_ >= count_) FailDamaged();  // no `end` where one was due
        buffer_[i] = program_[position_++];
        // Opcodes from 554 up are the reader's own forms, never the program's.
        if (i == 0 && (buffer_[0] & 0xFFFF) >= kIlFirstReaderOpcode) FailDamaged();
        break;
      case kStatePushBack:
        if (pushBack_.empty()) FailDamaged();
        buffer_[i] = pushBack_.back();
        pushBack_.pop_back();
        break;
      case kStateEnd:
        // Stores an `endmain` so that the buffer shows a valid end instruction even though no word
        // was read.
        buffer_[i] = kOpEndMain;
        return false;
      // Covers kStateRestart: nothing is read and the buffer stays as it is until the state
      // changes.
      default:
        return false;
    }
    bool restored = false;
    if (state_ == kStatePushBack && i == 0 && buffer_[0] == kMarker) {
      // Below the marker lie the mode, the state and the position, popped in that order. The guard
      // context from the constructor restores kStateEnd, so the next round ends the reader.
      if (pushBack_.size() < 3) FailDamaged();
      // Modes 4 to 6 are left only through their own stack: a switch
      // section skipped from pushed tokens stays skipped past the context.
      const int32_t mode = static_cast<int32_t>(pushBack_.back());
      if (mode_ != kModeSkipToCase && mode_ != kModeSkipToEndSwitch && mode_ != kModeSkipToLabel) mode_ = mode;
      pushBack_.pop_back();
      state_ = static_cast<int32_t>(pushBack_.back());
      pushBack_.pop_back();
      // The saved position is relative to the first instruction: a saved 10 with firstInstruction_
      // 2 resumes at word 12.
      position_ = firstInstruction_ + pushBack_.back();
      pushBack_.pop_back();
      restored = true;
    }
    uint32_t opcode = buffer_[0] & 0xFFFF;
    // The marker and the reader's own opcodes count as 0 here, so that neither can pass for an end
    // of the program.
    if (opcode >= kIlFirstReaderOpcode) opcode = 0;
    // In the other modes an end word is handed on like any instruction, since the pre-pass is then
    // scanning or skipping and must see it itself.
    if (mode_ == kModeNormal && i == 0 && (opcode == kOpEnd || opcode == kOpEndMain)) {
      // `end` stops the reading in any case. `endmain` does not when calls are kept as calls,
      // because the function bodies behind it must still be delivered.
      const bool callsKept = functionBodiesDeclared_ || (callDelivered_ && !CallsInlined());
      if (opcode == kOpEnd || !callsKept) {
        state_ = kStateEnd;
        return false;
      }
    }
    if (!restored) return true;
  }
}

void ILReader::Fetch(uint32_t* t) {
  if (!IlTokenFetch(*t)) FailDamaged();  // the program ended inside an instruction
  ++*t;
}

void ILReader::Insert(uint32_t* t, uint32_t word) {
  // Inserted words are not in the stream, so position_ stays put, but they use up the same 128
  // buffer words as fetched ones.
  if (*t >= kBufferWords) FailDamaged();
  buffer_[(*t)++] = word;
}

// ---- operand groups -------------------------------------------------------------

// One index part of a source: its token, modifier (inserted for scalar types),
// relative-register word or address operand, and immediate word.
void ILReader::FetchIndexPart(uint32_t* t, bool) {
  const uint32_t at = *t;
  Fetch(t);
  // Keeps the token as it was read; the buffer copy may get the modifier flag added below.
  const uint32_t token = buffer_[at];
  if (IlHasModifier(token)) {
    Fetch(t);
  } else if (IlIsScalarRegType(IlRegType(token))) {
    // The flag is set along with the inserted word, so later readers of the group find a modifier
    // exactly as if the program had held one.
    buffer_[at] |= il::kIlModifierFollows;
    Insert(t, 0);  // xxxx
  }
  FetchRelativeAndImmediate(t, token);
}

// The relative-address words (a register, or an address operand with its
// own modifier) and the immediate that follow an operand token.
void ILReader::FetchRelativeAndImmediate(uint32_t* t, uint32_t token) {
  switch (IlRelativeMode(token)) {
    case il::kIlRelRegister:
      Fetch(t);
      break;
    case il::kIlRelAddress: {
      const uint32_t address = *t;
      Fetch(t);
      if (IlHasModifier(buffer_[address])) Fetch(t);
      break;
    }
    default:
      break;
  }
  // The immediate is stored after the relative-address words, so it has to be fetched last.
  if (IlHasImmediate(token)) Fetch(t);
}

void ILReader::FetchSource(uint32_t* t) {
  const uint32_t at = *t;
  FetchIndexPart(t, true);
  // A second dimension is a complete index part of its own. A part takes at most five words
  // (token, modifier, address token with its modifier, immediate), so a source takes at most ten
  // and fits a 16-word copy.
  if (IlHasDimension(buffer_[at])) FetchIndexPart(t, false);
}

void ILReader::FetchDestination(uint32_t* t, uint32_t opcode) {
  const uint32_t at = *t;
  Fetch(t);
  const uint32_t token = buffer_[at];
  // dclpi is exempt from the inserted modifier below: its operand keeps the form it has in the
  // program.
  if (IlHasModifier(token)) {
    Fetch(t);
  } else if (opcode != kOpDclpi && IlIsScalarRegType(IlRegType(token))) {
    buffer_[at] |= il::kIlModifierFollows;
    Insert(t, 1);  // x only
  }
  FetchRelativeAndImmediate(t, token);
  // Unlike in a source, the second dimension of a destination is one plain word without a modifier
  // or address of its own.
  if (IlHasDimension(token)) Fetch(t);
}

// Gives each further register of an operand its own group: the words are copied and the register
// number is raised by k. Register k of group i goes to entry i + 6 * k, so a destination r5 with
// three extras puts r6, r7 and r8 at entries 6, 12 and 18. The highest entry is 5 + 18 = 23, the
// last of 24.
void ILReader::MakeCopies(bool destination, uint32_t groupIndex, const uint32_t* group, uint32_t words,
                          uint32_t extra) {
  if (words > kCopyWords) FailDamaged();
  // Tells the next decode to clear both tables completely, since groupsSet_ does not count the
  // entries filled here.
  groupsCopied_ = true;
  const int32_t base = ILRegisterNumber(*group, nullptr);
  for (uint32_t k = 1; k <= extra; ++k) {
    uint32_t* copy = destination ? dstCopies_[k - 1] : srcCopies_[k - 1][groupIndex];
    std::memcpy(copy, group, words * sizeof(uint32_t));
    IlSetRegisterNumber(copy, base + static_cast<int32_t>(k));
    (destination ? dstGroups_ : srcGroups_)[groupIndex + 6 * k] = copy;
  }
}

// ---- instruction decode ----------------------------------------------------------

// Offset from the leading word of the next stream word.
uint32_t ILReader::ProgramOffset() const { return position_; }

// Steps over `n` words of the program (or of pushed tokens) without keeping them.
static_assert(ILReader::kBufferWords >= 8);

// Leaves two words in the buffer: the count and the program offset of that count word. The data
// itself is stepped over. With the count 16 at offset 20, reading resumes at 37 and
// TrailingDataPointer(0) yields the count word, not the first value. Pushed tokens are refused
// because they have no program offset.
bool ILReader::DecodeImmediateBlock(uint32_t* t) {
  const uint32_t at = *t;
  if (state_ != kStateStream) FailDamaged();
  const uint32_t countOffset = ProgramOffset();
  Fetch(t);
  const int32_t n = static_cast<int32_t>(buffer_[at]);
  if (n > 0) {
    // Compared with the words left instead of adding to position_, so that a huge count can't wrap
    // round.
    if (static_cast<uint32_t>(n) > count_ - position_) FailDamaged();
    position_ += static_cast<uint32_t>(n);
  }
  operandEnd_ = at + 1;
  buffer_[at + 1] = countOffset;
  trailingCount_ = 1;
  *t = at + 2;
  return true;
}

// Like DecodeImmediateBlock, but the count word is overwritten by its own offset, so the list
// takes up one buffer word however long it is.
void ILReader::DecodeValueList(uint32_t* t) {
  if (state_ != kStateStream) FailDamaged();
  const uint32_t countOffset = ProgramOffset();
  const uint32_t at = *t;
  Fetch(t);
  const uint32_t n = buffer_[at];
  if (n > count_ - position_) FailDamaged();
  position_ += n;
  buffer_[at] = countOffset;
}

// Reads the opcode token, modifier words, destination, sources and trailing words, in that order,
// as the stream stores them. The group tables point into buffer_ except for copied registers, so
// they are valid just until the next decode.
bool ILReader::DecodeInstruction(uint32_t* tokenIndex) {
  uint32_t t = *tokenIndex;
  const uint32_t start = t;
  bit29_ = false;
  const bool fetched = IlTokenFetch(t);
  // Counts every attempt, the one that meets the end included. This bounds the work when the
  // pre-pass sends the reader back over functions and switch cases.
  if (++decoded_ > decodeBudget_) FailDamaged();
  if (!fetched) {
    ++delivered_;
    // With a second program waiting, the end of the first is delivered as an instruction and the
    // restart state is set. endReached_ makes this happen once, so the next end returns false.
    if (following_ && !endReached_) {
      CheckBalancedAtEnd();
      state_ = kStateRestart;
      mode_ = kModeNormal;
      endReached_ = true;
      *tokenIndex = t + 1;
      return true;
    }
    return false;
  }
  ++t;
  // Only the entries the previous instruction set are cleared.
  if (groupsCopied_) {
    // Copied registers sit at entries 6 and above, which the short clearing in the other branch
    // would miss.
    std::fill(std::begin(dstGroups_), std::end(dstGroups_), nullptr);
    std::fill(std::begin(srcGroups_), std::end(srcGroups_), nullptr);
    groupsCopied_ = false;
  } else {
    dstGroups_[0] = nullptr;
    for (uint32_t i = 0; i < groupsSet_; ++i) srcGroups_[i] = nullptr;
  }
  groupsSet_ = 0;
  operandEnd_ = t;
  trailingCount_ = 0;

  uint32_t token = buffer_[start];
  uint32_t opcode = token & 0xFFFF;
  const HwLimits& chip = *compiler_->chip;
  if (opcode < kIlOpcodeRowCount &&
      IlModelRow(chip, opcode).translationClass == static_cast<uint32_t>(IlTranslationClass::Matrix)) {
    const uint32_t form = Control(token);
    if (form > 4) FailDamaged();  // only 4x4, 4x3, 3x4, 3x3 and 3x2 exist
    // The control value selects the matrix form, and the opcode is rewritten in the buffer too.
    // Form 2 becomes kIlOpMatrix4x4 + 2, and the shape lookup below then finds that form's own
    // row.
    opcode = kIlOpMatrix4x4 + form;
    token = (token & ~0xFFFFu) | opcode;
    buffer_[start] = token;
  }
  const uint32_t shape = opcode < kIlOpcodeRowCount ? IlModelRow(chip, opcode).shape : 0;
  uint32_t trailing = IlShapeTrailing(shape);
  uint32_t extraSources = 0, modifiers = 0;
  const Rule rule = opcode < kIlOpcodeRowCount ? kRuleOf[opcode] : Rule::General;
  bool general = false;
  switch (rule) {
    case Rule::DclCb:
      // The data block follows the token directly, so this returns before any operand is read and
      // leaves the group tables empty.
      if (token & kBit31) {
        *tokenIndex = t;
        DecodeImmediateBlock(tokenIndex);
        tokenIndex_ = *tokenIndex;
        return true;
      }
      break;
    case Rule::ThreadCounts:
      trailing = std::max(trailing, Control(token));
      break;
    case Rule::Uav:
      extraSources = (token & kBit28) ? 1 : 0;
      break;
    case Rule::NoModifiers:
    case Rule::ValueList:
    case Rule::TwoWordsAndValueList:
      break;
    case Rule::SampleFamily:
    case Rule::Resinfo:
      // The two rules differ in bit 29 alone; a Resinfo opcode with that bit set gets no extra
      // word.
      if (rule == Rule::SampleFamily && (token & kBit29)) {
        ++modifiers;
        bit29_ = true;
      }
      if (token & kBit28) {
        extraSources = 2;
        if (opcode != kOpBufinfo) ++modifiers;
      }
      general = true;
      break;
    case Rule::RasterizerInfo:
      if (token & kBit26) {
        extraSources = 2;
        ++modifiers;
      }
      general = true;
      break;
    case Rule::SrvLoad:
      extraSources = (token & kBit28) ? 1 : 0;
      general = true;
      break;
    case Rule::MacroCall:
      // Fail does not return, so control can't run on into the next case.
      compiler_->Fail(kStatusMacroCall, Control(token));
    case Rule::OneModifier:
      modifiers = 1;
      break;
    case Rule::TwoModifiers:
      modifiers = 2;
      break;
    case Rule::General:
      general = true;
      break;
  }
  // Adds to what the rule has counted. A sample with bits 28, 29 and 31 set reads 1 + 1 + 1 = 3
  // modifier words and has two more sources.
  if (general) modifiers += ((token & kBit31) ? 1 : 0) + ((token & kBit30) ? 1 : 0);
  for (uint32_t m = 0; m < modifiers; ++m) Fetch(&t);

  const uint32_t destinations = IlShapeDestinations(shape);
  const uint32_t sources = IlShapeSources(shape) + extraSources;
  // Checked before the loop fills the table: a seventh source would land at entry 6, which belongs
  // to the second register of source 0.
  if (sources > kMaxSources) FailDamaged();
  groupsSet_ = sources;
  if (destinations > 0) {
    const uint32_t at = t;
    FetchDestination(&t, opcode);
    dstGroups_[0] = &buffer_[at];
    if (const uint32_t extra = ExtraRegistersOf(opcode, 0)) MakeCopies(true, 0, &buffer_[at], t - at, extra);
  }
  // Positions in kExtraRegisters count the destination as 0, so sources start at 1 when there is
  // one.
  const uint32_t firstSourcePosition = destinations > 0 ? 1 : 0;
  for (uint32_t i = 0; i < sources; ++i) {
    const uint32_t at = t;
    FetchSource(&t);
    srcGroups_[i] = &buffer_[at];
    if (const uint32_t extra = ExtraRegistersOf(opcode, firstSourcePosition + i))
      MakeCopies(false, i, &buffer_[at], t - at, extra);
  }
  // Trailing words are addressed from here by TrailingDataPointer, so this must be set before they
  // are read.
  operandEnd_ = t;
  if (rule == Rule::ValueList) {
    DecodeValueList(&t);
    trailing = 0;
    trailingCount_ = 1;
  } else if (rule == Rule::TwoWordsAndValueList) {
    // Two plain words come before the list, so the list's offset is trailing word 2 and the count
    // is 3.
    Fetch(&t);
    Fetch(&t);
    DecodeValueList(&t);
    trailing = 0;
    trailingCount_ = 3;
  }
  // Needed because the count can come from the control field, which reaches 16383, far beyond the
  // 128-word buffer.
  if (trailing > kBufferWords - t) FailDamaged();
  for (uint32_t w = 0; w < trailing; ++w) Fetch(&t);
  if (rule != Rule::ValueList && rule != Rule::TwoWordsAndValueList) trailingCount_ = trailing;

  if (opcode == kOpComment && trailing > 0) {
    // The payload is skipped; the length word is left saying one word, a zero.
    const uint32_t lengthAt = t - 1;
    const uint32_t n = buffer_[lengthAt] & 0xFFFF;
    if (state_ == kStateStream) {
      if (n > count_ - position_) FailDamaged();
      // The payload can be up to 65535 words, so it is skipped in the source and never buffered.
      position_ += n;
    } else {
      if (n > pushBack_.size()) FailDamaged();
      // The top of the stack is the next word to be read, so dropping the last n entries skips the
      // same words as moving position_ does in the stream.
      pushBack_.resize(pushBack_.size() - n);
    }
    buffer_[lengthAt] = (buffer_[lengthAt] & ~0xFFFFu) | 1;
    Insert(&t, 0);
  }
  *tokenIndex = t;
  tokenIndex_ = t;
  return true;
}

// ---- queries ------------------------------------------------------------------------

const uint32_t* ILReader::TrailingDataPointer(uint32_t i) const {
  const uint32_t at = operandEnd_ + i;
  if (at >= kBufferWords || !program_) return nullptr;
  const uint32_t offset = buffer_[at];
  // Just the first word is checked here; the decoder made sure that the whole block or list fits
  // when it stored the offset.
  return offset < count_ ? program_ + offset : nullptr;
}

// ---- constants ------------------------------------------------------------------------

void ILReader::AddBoolConstant(int32_t key, uint8_t value) { boolConstants_.try_emplace(key, value); }

void ILReader::AddIntConstant(int32_t key, const int32_t values[4]) {
  IntConstant c;
  std::copy(values, values + 4, c.v);
  // try_emplace keeps an existing entry, so the first record of a key wins and later duplicates
  // are ignored.
  intConstants_.try_emplace(key, c);
}

void ILReader::AddFloatConstant(int32_t key, const float values[4]) {
  FloatConstant c;
  std::copy(values, values + 4, c.v);
  floatConstants_.try_emplace(key, c);
}

int32_t ILReader::FindBoolConstant(int32_t key) const {
  auto it = boolConstants_.find(key);
  // Any nonzero byte comes back as 1, so a caller can tell true, false and absent (-1) apart by
  // comparing.
  return it == boolConstants_.end() ? -1 : (it->second ? 1 : 0);
}

bool ILReader::FindIntConstant(int32_t key, int32_t out[4]) const {
  auto it = intConstants_.find(key);
  if (it == intConstants_.end()) return false;
  std::copy(it->second.v, it->second.v + 4, out);
  return true;
}

// Each channel has four modifier bits: a selector in the low three and negate in the top one. Bits
// 16 to 19 then apply 1 - x, x - 0.5, x * 2 and sign, in that order: 0.75 with bits 17 and 18 set
// becomes (0.75 - 0.5) * 2 = 0.5. `out` is not written when the result is false.
bool ILReader::FindFloatConstant(int32_t key, float out[4], uint32_t modifier) const {
  auto it = floatConstants_.find(key);
  if (it == floatConstants_.end()) return false;
  const float* v = it->second.v;
  float r[4];
  for (int c = 0; c < 4; ++c) {
    const uint32_t selector = modifier >> (4 * c) & 7;
    if (selector > 5) return false;
    float x = selector < 4 ? v[selector] : (selector == 4 ? 0.0f : 1.0f);
    if (modifier >> 16 & 1) x = 1.0f - x;
    if (modifier >> 17 & 1) x = x - 0.5f;
    if (modifier >> 18 & 1) x = x * 2.0f;
    if (modifier >> 19 & 1) x = x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
    r[c] = x;
  }
  const uint32_t divide = modifier >> 21 & 7;
  if (divide == 4) return false;
  // The divisor is a channel after the steps above, so all four must be finished first. Values 1
  // to 3 pick y, z or w; 0 and 5 to 7 divide by 1.
  const float divisor = divide >= 1 && divide <= 3 ? r[divide] : 1.0f;
  for (int c = 0; c < 4; ++c) {
    float x = r[c] / divisor;
    // The absolute value is taken before the negation, so both together give -|x|: 3 and -3 each
    // become -3.
    if (modifier >> 20 & 1) x = std::fabs(x);
    if (modifier >> (4 * c + 3) & 1) x = -x;
    out[c] = x;
  }
  return true;
}

}  // namespace orv::sc
