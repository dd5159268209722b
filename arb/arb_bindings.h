// The binding rules of ARB programs: what a `state.*`, `program.*`, literal,
// `vertex.*`, `fragment.*` or `result.*` name stands for, and the texture and
// buffer units and targets of texture operands.
//
// Contract:
// - Each rule starts on the binding's first word and leaves the scanner on the
//   token after the binding. It reports the first error through the scanner's
//   single slot (message, position, line) and never throws or recurses.
// - A rule hands every element it binds to the sink, in order: one for a plain
//   binding, several for a range or a whole matrix when `several` is set (array
//   initialisers). The sink decides where the element goes (the next array
//   element or the variable's own record). After an error a rule may still
//   hand over elements; the parse ends at the end token all the same.
// - Every index is compared unsigned against its limit; an address offset must
//   stay below the limit of the family it indexes.
// - The rules know nothing of the variable table: the address variable of a
//   relative index and the literal-constant table are reached through
//   ArbBindingTables, which the declarations provide.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "arb/arb_keywords.h"
#include "arb/arb_parser.h"
#include "arb/arb_records.h"
#include "arb/arb_scanner.h"
#include "arb/arb_variables.h"

namespace orv::arb {

struct ArbVariable;

// Result indices (kCodeResult). Vertex 0-30, fragment 31-33.
enum ArbResultIndex : std::uint16_t {
  kResultPosition = 0,
  kResultColorFrontPrimary = 1,
  kResultColorFrontSecondary = 2,
  kResultColorBackPrimary = 3,
  kResultColorBackSecondary = 4,
  kResultFogcoord = 5,
  kResultPointSize = 6,
  kResultTexcoord0 = 7,  // + n, n below the coordinate sets (16)
  kResultClip0 = 23,     // + n, n 0-7: two output registers of four distances
  kResultFragmentColor = 31,  // index: draw buffer
  kResultFragmentDepth = 32,
  kResultFragmentStencil = 33,
};
inline constexpr std::uint32_t kArbClipDistances = 8;

// What one bound element stands for: the words a binding rule decides. The
// declarations' binding record adds what the allocation decides (its slot,
// whether it sits in an indexed array).
struct ArbBindingValue {
  ArbBindingKind kind = ArbBindingKind::kUnbound;
  ArbBindingCode code = kCodeNone;
  std::uint32_t index = 0;
  std::uint32_t subIndex = 0;
  std::uint32_t result = 0;  // ArbResultIndex of a result (kCodeResult)
  // Relative addressing: index = base (8 for vertex.texcoord) + offset at run time.
  bool relative = false;
  ArbVariable* address = nullptr;  // the ADDRESS variable, when relative
  std::uint32_t offset = 0;        // the k of `A0.x + k`
  bool operator==(const ArbBindingValue&) const = default;
};

// Receives each element a rule binds.
class ArbBindingSink {
 public:
  virtual void Bind(const ArbBindingValue& value) = 0;

 protected:
  ~ArbBindingSink() = default;
};

// Collects the elements in order (inline operands, tests).
class ArbBindingList final : public ArbBindingSink {
 public:
  void Bind(const ArbBindingValue& value) override { values.push_back(value); }
  std::vector<ArbBindingValue> values;
};

enum class ArbAddressLookup : std::uint8_t { kUndefined, kNotAddress, kAddress };
struct ArbAddressVariable {
  ArbAddressLookup found = ArbAddressLookup::kUndefined;
  ArbVariable* variable = nullptr;
};

// The declarations' tables, as the binding rules see them.
class ArbBindingTables {
 public:
  // The variable or alias target named `name`, and whether it is an ADDRESS.
  virtual ArbAddressVariable LookupAddress(std::string_view name) = 0;
  // Index of an equal or a new literal constant; records "too many
  // constants" itself when the table is full.
  virtual std::uint32_t AddConstant(const ArbVector4& value) = 0;

 protected:
  ~ArbBindingTables() = default;
};

// Everything a rule reads or updates besides its sink.
struct ArbBindingContext {
  ArbScanner& scanner;
  const ArbCompileInput& input;  // stage, ResourceLimits, GL limits, switches
  ArbParseState& state;          // usage bits; the vertex attribute limit
  ArbBindingTables& tables;
  ArbStage Stage() const { return input.stage; }
};

// `state.` ...: parameters. `several` allows row ranges and whole matrices.
void ParseStateBinding(ArbBindingContext& ctx, ArbBindingSink& sink, bool several);
// `program.env[a]` / `program.local[a]`, with `several` also `[a..b]`.
void ParseProgramParameterBinding(ArbBindingContext& ctx, ArbBindingSink& sink, bool several);
// An optionally signed number, or `{a[, b[, c[, d]]]}` (each signed):
// entered into the literal table. Fewer than four components leave the
// default-component warning when no error is recorded.
void ParseConstantBinding(ArbBindingContext& ctx, ArbBindingSink& sink);
// The stage's attribute family: `vertex.` ... or `fragment.` ....
void ParseAttribBinding(ArbBindingContext& ctx, ArbBindingSink& sink);
// `result.` ... of the stage.
void ParseResultBinding(ArbBindingContext& ctx, ArbBindingSink& sink);

// `PARAM name[size]`: the current token follows "["; an integer is read
// (1 to the parameter limit, else "invalid parameter array size" and 1).
// Without an integer nothing is read and the size is "open".
struct ArbArraySize {
  std::uint32_t size = 1;
  bool open = false;  // sized by its initialisers
};
ArbArraySize ParseParamArraySize(ArbBindingContext& ctx);

// Texture operands: `texture[n]` (n below the image units), `buffer[n]`
// (n 0-15), and the target keyword (shadow targets of fragment programs need
// their option). Each returns 0 after an error.
std::uint32_t ParseTextureUnit(ArbBindingContext& ctx);
std::uint32_t ParseBufferUnit(ArbBindingContext& ctx);
std::uint32_t ParseTextureTarget(ArbBindingContext& ctx);

// A component letter: x y z w, in fragment programs also r g b a, as 0-3;
// otherwise "invalid component" and 0.
std::uint32_t ComponentIndex(ArbBindingContext& ctx, char letter);

// The `+ k` / `- k` after a relative address `A0.x`: the current token is
// the one after the component. Reads an optional sign and its integer;
// `message` when no integer follows or the magnitude is not below `limit`.
// A minus is left unread unless `allowMinus`.
struct ArbRelativeOffset {
  std::uint32_t magnitude = 0;
  bool negative = false;
};
ArbRelativeOffset ParseRelativeOffset(ArbBindingContext& ctx, std::uint32_t limit, bool allowMinus,
                                      std::string_view message);

}  // namespace orv::arb
