/*
 * Drives a parsed ARB program through its compile stages and holds the resulting program object
 * until the caller takes it. Compile adds the internal variables first, because they join the walk
 * order and raise the temporary count that TemporaryLimit reads, so numbering has to come later.
 * The stages share the parser's state and variable tables, and errors are kept in its scanner.
 * Operands are redirected to the built-in attributes before slots are numbered, and the numbers
 * then assigned are what FillProgramInternals and DumpSlots read back.
 */
#include "arb/arb_compiler.h"

#include <algorithm>
#include <unordered_map>

#include "arb/arb_bindings.h"
#include "arb/arb_options.h"

namespace orv::arb {
namespace {

// The built-in attributes in slot order.
struct BuiltinRow {
  ArbBindingCode code;
  std::uint32_t index;
};
// The position in the table is the slot: color 1 is entry 4 and texcoord 3 is entry 11. Slots 1, 6
// and 7 are reachable by generic number only. Reordering rows changes which bindings BuiltinSlot
// treats as the same input.
constexpr BuiltinRow kBuiltinRows[kArbBuiltinAttributes] = {
    {kCodeVertexPosition, 0}, {kCodeVertexAttrib, 1},   {kCodeVertexNormal, 0},   {kCodeVertexColor, 0},
    {kCodeVertexColor, 1},    {kCodeVertexFogcoord, 0}, {kCodeVertexAttrib, 6},   {kCodeVertexAttrib, 7},
    {kCodeVertexTexcoord, 0}, {kCodeVertexTexcoord, 1}, {kCodeVertexTexcoord, 2}, {kCodeVertexTexcoord, 3},
    {kCodeVertexTexcoord, 4}, {kCodeVertexTexcoord, 5}, {kCodeVertexTexcoord, 6},
};

// The built-in slot standing for an attribute binding, or -1 when there is
// none (numbers past the table, relative reads).
int BuiltinSlot(const ArbBinding& b) {
  if (b.kind != ArbBindingKind::kAttrib || b.relative) return -1;
  // A generic number is its own slot, so attribute 3 gives slot 3, the same one color 0 finds
  // through the table; 15 and above give -1.
  if (b.code == kCodeVertexAttrib) return b.index < kArbBuiltinAttributes ? static_cast<int>(b.index) : -1;
  for (std::size_t slot = 0; slot < kArbBuiltinAttributes; ++slot)
    if (kBuiltinRows[slot].code == b.code && kBuiltinRows[slot].index == b.index )
      return static_cast<int>(slot);
  return -1;
}

// Stored in this order from internals_[kInternalZero] on, so it must match the operand numbers
// that start there.
constexpr ArbVector4 kInternalConstants[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {32, 32, 32, 32}};
constexpr std::size_t kInternalTemporaries = 10;

// Stops at zero: Minus(1, 2) is 0, where a plain unsigned subtraction would wrap to a huge limit.
std::uint32_t Minus(std::uint32_t value, std::uint32_t less) { return value > less ? value - less : 0; }

std::unique_ptr<ArbProgram> NewProgram(const ArbCompileInput& input) {
  const ArbProgramSettings settings{input.switches, input.chipGeneration0};
  if (input.stage == ArbStage::kVertex) return std::make_unique<ArbVertexProgram>(settings);
  return std::make_unique<ArbFragmentProgram>(settings);
}

}  // namespace

ArbCompiler::ArbCompiler(ArbParser& parser) : parser_(parser), program_(NewProgram(parser.Input())) {}

// The cast holds because NewProgram chose the object's type from this same stage. After
// TakeProgram the pointer is empty and the result is null.
const ArbVertexProgram* ArbCompiler::VertexProgram() const {
  return parser_.Input().stage == ArbStage::kVertex && program_ ? static_cast<const ArbVertexProgram*>(program_.get())
                                                                : nullptr;
}
const ArbFragmentProgram* ArbCompiler::FragmentProgram() const {
  return parser_.Input().stage == ArbStage::kFragment && program_
             ? static_cast<const ArbFragmentProgram*>(program_.get())
             : nullptr;
}
// Dropping const is valid because NewProgram creates the object non-const. The result is null for
// a fragment program.
ArbVertexProgram* ArbCompiler::MutableVertex() { return const_cast<ArbVertexProgram*>(VertexProgram()); }
bool ArbCompiler::Transfer() { return TransferToProgram(*this); }

bool ArbCompiler::Fail(std::string_view message) {
  parser_.Scanner().Fail(message);
  return false;
}

// Vertex programs get the internal temporaries on top of the limit word: a word of 12 with ten
// internal ones and the auxiliary gives 23. The answer is therefore right only after
// CreateInternalVariables has counted them. Fragment programs get no such addition.
std::uint32_t ArbCompiler::TemporaryLimit() const {
  const std::uint32_t words = parser_.Limit(ResourceLimits::kWordTemporaries);
  if (parser_.Input().stage == ArbStage::kVertex) return words + parser_.State().internalTemporaries;
  return Minus(words, parser_.State().oneFogOption ? 1 : 0);
}

std::uint32_t ArbCompiler::AttributeLimit() const {
  if (parser_.Input().stage == ArbStage::kVertex) return kArbAttributeSlots;
  // The fog slot comes off before the clamp, so a word of 50 still yields all 40 slots while a
  // word of 10 yields 9.
  const std::uint32_t words = Minus(parser_.Limit(ResourceLimits::kWordAttributes), parser_.State().oneFogOption ? 1 : 0);
  return std::min<std::uint32_t>(words, kArbAttributeSlots);
}

std::uint32_t ArbCompiler::ParameterLimit() const {
  const std::uint32_t words =
      std::min<std::uint32_t>(parser_.Limit(ResourceLimits::kWordProgramParameters), kArbParameterSlots);
  // A fragment fog option keeps two parameters for the fog computation.
  if (parser_.Input().stage == ArbStage::kFragment && parser_.State().oneFogOption) return Minus(words, 2);
  return words;
}

bool ArbCompiler::Compile() {
  if (ran_ || !program_ || parser_.Scanner().Failed()) return false;
  // Set before the first stage so that a failed compile cannot be repeated either; a second run
  // would create the internal variables and count their temporaries again.
  ran_ = true;
  const bool fragment = parser_.Input().stage == ArbStage::kFragment;
  if (!CreateInternalVariables()) return false;
  if (fragment ? !CheckArbOptions(parser_) : !AllocateParameters()) return false;
  if (!AllocateResources()) return false;
  if (!CheckTextureUsage()) return false;
  if (!Transfer()) return false;
  // Has to follow the allocation, since it copies the slot numbers assigned to the internal
  // variables.
  FillProgramInternals();
  // Marked last, so a program whose compile stopped at some stage is not marked here.
  program_->compiled_ = true;
  return true;
}

bool ArbCompiler::CreateInternalVariables() {
  ArbParseState& state = parser_.State();
  const bool vertex = parser_.Input().stage == ArbStage::kVertex;
  if (parser_.Scanner().Options().extended) {
    for (std::size_t i = 0; i < kInternalTemporaries; ++i) internals_[i] = &NewInternalTemporary(parser_);
    for (std::size_t c = 0; c < std::size(kInternalConstants); ++c)
      internals_[kInternalZero + c] = &NewLiteralParameter(parser_, kInternalConstants[c]);
    // Counted apart from the auxiliary below, which depends on the chip and not on the extended
    // set; the sum added is 0, 1, 10 or 11.
    state.internalTemporaries += kInternalTemporaries;
  }
  if (!parser_.Input().chipGeneration0) {
    auxiliary_ = &NewInternalTemporary(parser_);
    ++state.internalTemporaries;
  }
  // The ATTRIB statement of extended vertex programs marks its variable for
  // a built-in replacement; only the replacement below may keep it, so a
  // variable nothing replaces still gets a slot of its own.
  if (vertex)
    for (ArbVariable& v : parser_.Variables().Named()) v.skipAllocation = false;
  if (vertex && (state.usage & kUsageVertexAttribute) && !MakeBuiltinAttributes()) return false;
  // The creation helpers return references and no status, so an error they record is visible only
  // in the scanner.
  return !parser_.Scanner().Failed();
}

bool ArbCompiler::MakeBuiltinAttributes() {
  std::deque<ArbVariable>& anonymous = parser_.Variables().Anonymous();
  // Taken before the loop appends anything. WalkOrder skips the range from here on, so the
  // built-in variables must stay contiguous: with 4 anonymous variables present they occupy
  // entries 4 to 18.
  builtinsStart_ = anonymous.size();
  builtins_.clear();
  for (const BuiltinRow& row : kBuiltinRows) {
    ArbVariable& v = NewAnonymousVariable(parser_);
    v.own.kind = ArbBindingKind::kAttrib;
    v.own.code = row.code;
    v.own.index = row.index;
    // Keeping the address is sound because a deque does not move its elements when it grows at the
    // end.
    builtins_.push_back(&v);
  }
  constexpr std::size_t kAliasedOperands = 3;
  for (ArbInstruction& record : parser_.Instructions().Records())
    for (std::size_t k = 0; k < kAliasedOperands; ++k) record.src[k].variable = ResolveAttributeAlias(record.src[k].variable);
  return true;
}

// Gives the built-in variable that reads the same input, or the variable unchanged when there is
// none. Without the extended set operands keep their own variables, even if the built-in ones were
// made.
ArbVariable* ArbCompiler::ResolveAttributeAlias(ArbVariable* variable) {
  if (!variable || variable->isArray || !parser_.Scanner().Options().extended || builtins_.empty()) return variable;
  const int slot = BuiltinSlot(variable->own);
  if (slot < 0) return variable;
  ArbVariable* builtin = builtins_[static_cast<std::size_t>(slot)];
  // A built-in variable resolves to itself and must keep its slot; only a variable that was really
  // replaced gives up its own.
  if (builtin != variable) variable->skipAllocation = true;
  return builtin;
}

std::vector<ArbVariable*> ArbCompiler::WalkOrder() const {
  // Built-in attributes go first so they hold attribute slots 0-14 whatever
  // else the program binds.
  std::vector<ArbVariable*> order(builtins_.begin(), builtins_.end());
  for (ArbVariable& v : parser_.Variables().Named()) order.push_back(&v);
  std::deque<ArbVariable>& anonymous = parser_.Variables().Anonymous();
  // Without built-in attributes the range is empty and every anonymous variable is walked; with
  // them, this keeps the 15 from being listed twice.
  const std::size_t builtinsEnd = builtinsStart_ + builtins_.size();
  for (std::size_t i = 0; i < anonymous.size(); ++i)
    if (builtins_.empty() || i < builtinsStart_ || i >= builtinsEnd) order.push_back(&anonymous[i]);
  return order;
}

void ArbCompiler::FillProgramInternals() {
  if (parser_.Scanner().Options().extended) {
    for (std::size_t i = 0; i < kArbInternalOperands; ++i) {
      if (!internals_[i]) continue;
      const bool constant = i >= kInternalZero;
      program_->internals_[i] = {internals_[i]->own.assigned,
                               constant ? kInternalKindConstant : kInternalKindTemporary};
    }
  }
  // Outside the extended check because the auxiliary temporary also exists without that set.
  if (auxiliary_) program_->internals_[kInternalAuxiliary] = {auxiliary_->own.assigned, kInternalKindTemporary};
}

std::string ArbCompiler::DumpSlots() const {
  static constexpr const char* kKinds[] = {"temp", "attrib", "param", "output", "address", "unbound"};
  const ArbVariableTable& table = parser_.Variables();
  std::unordered_map<const ArbVariable*, std::size_t> anonymousIndex;
  // The size is read before the insertion, which numbers the anonymous variables 0, 1, 2 in list
  // order.
  for (const ArbVariable& v : table.Anonymous()) anonymousIndex.emplace(&v, anonymousIndex.size());
  const bool extended = parser_.Scanner().Options().extended;

  const auto slot = [&](const ArbBinding& b) -> std::string {
    switch (b.kind) {
      case ArbBindingKind::kTemp: return "r" + std::to_string(b.assigned);
      case ArbBindingKind::kAttrib: return "v" + std::to_string(b.assigned);
      case ArbBindingKind::kParam: return "c" + std::to_string(b.assigned);
      case ArbBindingKind::kOutput: return "o" + std::to_string(b.assigned);
      case ArbBindingKind::kAddress: return (extended ? "r" : "a") + std::to_string(b.assigned);
      case ArbBindingKind::kUnbound: break;
    }
    return "-";
  };
  std::string out;
  const auto line = [&](const ArbVariable& v) {
    const auto it = anonymousIndex.find(&v);
    out += v.Anonymous() ? "$" + std::to_string(it == anonymousIndex.end() ? 0 : it->second)
                         : std::string(table.Name(v));
    out += std::string(" ") + kKinds[std::min<std::size_t>(static_cast<std::size_t>(v.Kind()), 5)];
    if (v.skipAllocation) {
      out += " skipped\n";
      return;
    }
    // An array prints one entry per element. A two-element parameter with code 12 in slots 5 and 6
    // could read "$3 param 12.0 c5, 12.1 c6".
    const std::size_t count = v.isArray ? v.elements.size() : 1;
    for (std::size_t e = 0; e < count; ++e) {
      const ArbBinding& b = v.Binding(static_cast<std::uint32_t>(e));
      out += e ? ", " : " ";
      if (b.kind == ArbBindingKind::kAttrib || (b.kind == ArbBindingKind::kParam))
        out += std::to_string(b.code) + "." + std::to_string(b.index) + (b.relative ? "[rel]" : "") + " ";
      out += slot(b);
    }
    out += "\n";
  };
  for (const ArbVariable* v : WalkOrder()) line(*v);

  if (!program_) return out;  // handed over
  std::string internals;
  for (std::size_t i = 0; i < kArbInternalOperands; ++i) {
    const ArbInternalOperandSlot& s = program_->internals_[i];
    if (s.kind == kInternalKindNone) continue;
    internals += " " + std::to_string(i) + (s.kind == kInternalKindConstant ? ":c" : ":r") + std::to_string(s.number);
  }
  if (!internals.empty()) out += "internals" + internals + "\n";
  std::string units;
  // A zero target means the unit is unused and is left out, as are buffers without a kind below.
  for (std::size_t u = 0; u < kArbTextureUnits; ++u)
    if (program_->textureTargets_[u]) units += " " + std::to_string(u) + ":" + std::to_string(program_->textureTargets_[u]);
  if (!units.empty()) out += "texture targets" + units + "\n";
  std::string buffers;
  for (std::size_t b = 0; b < kArbBufferUnits; ++b)
    if (program_->bufferKinds_[b]) buffers += " " + std::to_string(b);
  if (!buffers.empty()) out += "buffers" + buffers + "\n";
  if (parser_.Input().stage == ArbStage::kFragment)
    out += "indirections " + std::to_string(parser_.State().textureIndirections) + "\n";
  return out;
}

}  // namespace orv::arb
