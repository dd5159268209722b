// The resource stage: numbers temporaries, attributes, parameters, results
// and address registers against the stage's limits, in walk order.
#include "arb/arb_bindings.h"
#include "arb/arb_compiler.h"

namespace orv::arb {
namespace {

constexpr std::string_view kTooManyTemporaries = "too many temporaries";
// Shared by AllocateParameters and AllocateResources, so a full parameter table reads the same
// whichever pass meets it.
constexpr std::string_view kTooManyParameters = "too many program parameters";

// A result is its code and result number (kept in `assigned`).
std::int32_t AllocateResult(ArbScanner& scanner, std::vector<ArbBinding>& table, std::uint32_t limit,
                            std::string_view message, const ArbBinding& binding) {
  // The search comes before the limit test, so a result that already has an entry still succeeds
  // when the table is full. Code, number and kind must all match; the other fields of the binding
  // play no part.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].code == binding.code && table[i].assigned == binding.assigned && table[i].kind == binding.kind)
      return static_cast<std::int32_t>(i);
  if (table.size() >= limit) {
    scanner.Fail(message);
    return -1;
  }
  table.push_back(binding);
  return static_cast<std::int32_t>(table.size() - 1);
}

// Elements of a relatively read array: each gets the next slot, so the
// array is contiguous; two elements of one state cannot both be that state's
// slot, so the program is refused.
std::int32_t AllocateArrayBinding(ArbScanner& scanner, std::vector<ArbBinding>& table, std::uint32_t limit,
                                  std::string_view message, ArbBinding& binding) {
  // Literals are exempt: in an array holding the same constant twice, the second copy simply takes
  // the next slot. Any other binding already found in the table would break the
  // one-element-one-slot order.
  if (binding.code != kCodeLiteral && FindBinding(table, binding) >= 0) {
    scanner.Fail("multiple bindings of the same state in a relative addressed array");
    return -1;
  }
  return AppendBinding(scanner, table, limit, message, binding);
}

// An array without elements counts zero, so the loops over it place nothing. A plain variable
// counts one and is reached as element 0.
std::uint32_t ElementCount(const ArbVariable& v) { return v.isArray ? static_cast<std::uint32_t>(v.elements.size()) : 1; }

}  // namespace

// Places the relatively read parameter arrays, one whole array after another. For a vertex program
// this has to run before AllocateResources, which skips these arrays and relies on their slots
// being set. Each slot handed out is also cleared in the program's freeParameters_.
bool ArbCompiler::AllocateParameters() {
  ArbScanner& scanner = parser_.Scanner();
  const std::uint32_t limit = ParameterLimit();
  for (ArbVariable* v : WalkOrder()) {
    if (v->Kind() != ArbBindingKind::kParam || !v->relativelyAddressed || v->skipAllocation) continue;
    for (std::uint32_t e = 0; e < ElementCount(*v); ++e) {
      ArbBinding& b = v->Binding(e);
      // Set before the slot is requested, so the binding already carries the flag when it is
      // passed on to the table.
      b.inIndexedArray = true;
      const std::int32_t slot = AllocateArrayBinding(scanner, tables_.parameters, limit, kTooManyParameters, b);
      if (slot < 0) return false;
      program_->freeParameters_.reset(static_cast<std::size_t>(slot));
    }
  }
  return true;
}

// Gives every remaining variable its slot in one walk and stops at the first failure, leaving the
// tables as far as they were filled. The slot numbers depend on the walk order.
bool ArbCompiler::AllocateResources() {
  ArbScanner& scanner = parser_.Scanner();
  const bool vertex = parser_.Input().stage == ArbStage::kVertex;
  const bool extended = scanner.Options().extended;
  const std::uint32_t temporaryLimit = TemporaryLimit();
  const std::uint32_t parameterLimit = ParameterLimit();
  const std::uint32_t attributeLimit = AttributeLimit();
  const std::uint32_t addressLimit = parser_.Limit(ResourceLimits::kWordAddressRegisters);
  ArbParseState& state = parser_.State();
  const std::string_view attributeMessage = vertex ? "too many vertex attributes" : "too many fragment attributes";

  // Tests before counting: with a limit of 12, slots 0 to 11 are given and the thirteenth request
  // fails. Temporaries and, in extended mode, address registers both draw from this counter.
  const auto temporary = [&](ArbBinding& b) {
    if (tables_.temporaries >= temporaryLimit) return Fail(kTooManyTemporaries);
    b.assigned = tables_.temporaries++;
    return true;
  };

  for (ArbVariable* v : WalkOrder()) {
    if (v->skipAllocation) continue;
    ArbBinding& own = v->Binding();
    switch (own.kind) {
      case ArbBindingKind::kTemp:
        if (!temporary(own)) return false;
        break;
      case ArbBindingKind::kAttrib:
        if (AddBinding(scanner, tables_.attributes, attributeLimit, attributeMessage, own) < 0) return false;
        break;
      case ArbBindingKind::kParam:
        // Relatively read vertex arrays were placed together beforehand.
        if (vertex && v->relativelyAddressed) break;
        // Elements are added one by one through AddBinding, without the duplicate refusal that
        // relatively read arrays need. Clearing a bit that is already clear does no harm.
        for (std::uint32_t e = 0; e < ElementCount(*v); ++e) {
          const std::int32_t slot = AddBinding(scanner, tables_.parameters, parameterLimit, kTooManyParameters, v->Binding(e));
          if (slot < 0) return false;
          program_->freeParameters_.reset(static_cast<std::size_t>(slot));
        }
        break;
      case ArbBindingKind::kOutput:
        if (!vertex) break;  // fragment results need no slot
        // The returned table index is only tested for failure; `assigned` goes on holding the
        // result number, which the position test below reads.
        if (AllocateResult(scanner, tables_.results, kArbResultSlots, "too many results???", own) < 0) return false;
        if (own.assigned == kResultPosition) MutableVertex()->positionWritten_ = true;
        break;
      case ArbBindingKind::kAddress:
        if (!vertex) return Fail("internal error");
        if (extended) {
          if (!temporary(own)) return false;
        } else {
          // Outside extended mode address registers have their own counter and limit, and use up
          // no temporaries.
          if (state.addressRegisters >= addressLimit) return Fail("too many address registers");
          own.assigned = state.addressRegisters++;
        }
        break;
      case ArbBindingKind::kUnbound:
        return Fail("internal error");
    }
  }
  // Taken after the walk, so the count includes address registers that were numbered as
  // temporaries.
  state.temporariesAssigned = tables_.temporaries;

  if (vertex && (state.usage & kUsageVertexOutput)) {
    // Maps each relatively addressable texture coordinate to its entry in the results table. Those
    // already there are reused, the others appended: with position at 0 and texcoord 1 at 1,
    // texcoord 0 gets 2 and texcoord 1 keeps 1, so the map starts 2, 1. Running after the walk
    // leaves the indices of directly named results undisturbed.
    tables_.texcoordResults.assign(kArbRelativeTexcoordResults, 0);
    for (std::uint32_t k = 0; k < kArbRelativeTexcoordResults; ++k) {
      ArbBinding texcoord;
      texcoord.kind = ArbBindingKind::kOutput;
      texcoord.code = kCodeResult;
      texcoord.assigned = kResultTexcoord0 + k;
      const std::int32_t index = AllocateResult(scanner, tables_.results, kArbResultSlots, "too many results.", texcoord);
      if (index < 0) return false;
      tables_.texcoordResults[k] = static_cast<std::uint32_t>(index);
    }
  }
  return true;
}

}  // namespace orv::arb
