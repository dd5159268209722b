// ArbCompiler: the stages that run over a parsed ARB program, in order:
//   1. internal variables (extended set: ten temporaries and 0.0, 1.0, 32.0;
//      the auxiliary temporary unless the chip is of generation 0; vertex
//      programs reading attributes relatively: the 15 built-in attributes);
//   2. fragment: the option checks; vertex: parameter arrays read relatively
//      get consecutive slots;
//   3. resources: temporaries, attributes, parameters, results and address
//      registers numbered against the stage's limits, slots in walk order
//      (built-in attributes, named variables, then anonymous ones);
//   4. texture usage: one target per texture unit; texture unit 16 + n,
//      buffer n and vertex fetch unit n share resource id 16 + n, and units
//      n and n + 16 share a sampler, so one id serves one unit; fragment
//      texture indirections over every temporary;
//   5. the transfer: the records, tables and usage into the program object
//      (vertex: the mvp rows for a generated position transform);
//   6. the internal operands handed to the program.
//
// Contract:
// - Compile runs once, after a successful Parse of the same parser; a
//   failed parse or a second call returns false and changes nothing.
// - The first failing stage ends the compile; its message is recorded
//   through the scanner at the END keyword's position.
// - Every limit is clamped to the table it sizes: parameters to 256 (the
//   free-parameter mask), attributes to 40, results to 20; a negative
//   limit word counts as 0; a unit past the target tables (a caller's GL
//   limits above them) is refused. Nothing here exits or aborts on bad input.
// - A transfer that cannot allocate the program's records fails the compile
//   with "out of memory": no half-built program is handed on.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arb/arb_parser.h"
#include "arb/arb_program.h"
#include "arb/arb_records.h"
#include "arb/arb_variables.h"

namespace orv::arb {

// The binding tables the resource stage fills; slots are table indices.
struct ArbResourceTables {
  std::vector<ArbBinding> attributes;
  std::vector<ArbBinding> parameters;
  std::vector<ArbBinding> results;  // vertex
  // Vertex, when texture-coordinate results are written relatively: the
  // result-table index of result.texcoord[k].
  std::vector<std::uint32_t> texcoordResults;
  std::uint32_t temporaries = 0;
};

class ArbCompiler {
 public:
  explicit ArbCompiler(ArbParser& parser);

  // True when every stage succeeded.
  bool Compile();

  // The program object the stages fill (vertex or fragment by the stage);
  // there until TakeProgram hands it over.
  const ArbProgram& Program() const { return *program_; }
  // Null when the stage differs.
  const ArbVertexProgram* VertexProgram() const;
  const ArbFragmentProgram* FragmentProgram() const;
  // Hands the program over (after Compile); the compiler keeps none.
  std::unique_ptr<ArbProgram> TakeProgram() { return std::move(program_); }
  const ArbResourceTables& Resources() const { return tables_; }
  // The variables CreateInternalVariables made: ten temporaries, then the
  // constants 0.0, 1.0 and 32.0 (extended set only; null otherwise).
  const std::array<const ArbVariable*, kArbInternalOperands>& Internals() const { return internals_; }
  const ArbVariable* Auxiliary() const { return auxiliary_; }
  // The built-in attribute variables in slots 0-14, when made.
  const std::vector<ArbVariable*>& BuiltinAttributes() const { return builtins_; }
  ArbParser& Parser() { return parser_; }
  const ArbParser& Parser() const { return parser_; }

  // Limits after clamping, for the stages and the tests.
  std::uint32_t TemporaryLimit() const;
  std::uint32_t AttributeLimit() const;
  std::uint32_t ParameterLimit() const;

  // The stages, public for the tests; Compile runs them in order.
  bool CreateInternalVariables();
  bool AllocateParameters();
  bool AllocateResources();
  bool CheckTextureUsage();
  bool Transfer();
  void FillProgramInternals();

  // One line per allocated variable in walk order with its slot (or
  // "skipped"), then the internal operands, texture and buffer targets and
  // the indirection count. For tools and whole-dump tests.
  std::string DumpSlots() const;

 private:
  // The order slots are handed out in: the built-in attributes, the named
  // variables, then the other anonymous ones.
  std::vector<ArbVariable*> WalkOrder() const;
  ArbVariable* ResolveAttributeAlias(ArbVariable* variable);
  bool MakeBuiltinAttributes();
  bool Fail(std::string_view message);
  ArbVertexProgram* MutableVertex();

  friend bool TransferToProgram(ArbCompiler& compiler);

  ArbParser& parser_;
  std::unique_ptr<ArbProgram> program_;
  ArbResourceTables tables_;
  std::array<const ArbVariable*, kArbInternalOperands> internals_{};
  const ArbVariable* auxiliary_ = nullptr;
  std::vector<ArbVariable*> builtins_;
  std::size_t builtinsStart_ = 0;  // their position in the anonymous list
  bool ran_ = false;
};

}  // namespace orv::arb
