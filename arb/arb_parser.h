// ArbParser: parses one ARB vertex or fragment program text. Today it checks
// the header, reads the OPTION statements and walks the statements to END as
// plain tokens; the declaration, binding and instruction rules plug into
// ParseStatement and fill ArbParseState.
//
// Inputs are passed in, nothing is process-wide: the stage's ResourceLimits
// (borrowed), the GL limits, the eight compile switches and whether the chip
// is of generation 0 (the caller decides).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/frontend/resource_limits.h"
#include "arb/arb_flow.h"
#include "arb/arb_records.h"
#include "arb/arb_scanner.h"
#include "arb/arb_token.h"
#include "arb/arb_variables.h"

namespace orv::arb {

// The compile-record switches the ARB compiler reads. The product passes
// them all clear; tests and tools set them.
struct ArbCompileSwitches {
  bool internalBindings = false;   // internal state bindings; 40 vertex attributes
  bool commentDetection = false;   // notes a foreign compiler's header comment
  bool constantRegisters = false;  // parameters in constant registers, not the constant buffer
  bool fixedAttributes = false;
  bool fogRequest = false;         // adds a fog-coordinate input
  bool exactPosition = false;      // double-precision position transform
  bool frontFace = false;          // forces the front-face input
  bool flatColour = false;         // constant colour interpolation
};
struct ArbSwitchName {
  std::string_view name;
  bool ArbCompileSwitches::*field;
};
extern const std::array<ArbSwitchName, 8> kArbSwitchNames;
// False for an unknown name.
bool SetArbSwitch(ArbCompileSwitches& switches, std::string_view name);

struct ArbGlLimits {
  std::uint32_t imageUnits = 32;
  std::uint32_t coordinateSets = 16;
  std::uint32_t lights = 8;
  std::uint32_t clipPlanes = 6;
  std::uint32_t drawBuffers = 8;
};

struct ArbCompileInput {
  ArbStage stage = ArbStage::kVertex;
  const ResourceLimits* limits = nullptr;  // the stage's record; required
  ArbGlLimits gl;
  ArbCompileSwitches switches;
  bool chipGeneration0 = false;
};

// Usage bits the bindings and statements set.
enum ArbUsage : std::uint32_t {
  kUsageFragmentAttribute = 1u << 0,
  kUsageVertexOutput = 1u << 1,
  kUsageVertexAttribute = 1u << 2,
  kUsagePushPop = 1u << 3,
};

// What the parse collects for the compile stages after it.
struct ArbParseState {
  std::uint32_t usage = 0;                 // ArbUsage bits
  std::uint32_t attributeLimit = 0;        // vertex.attrib[n] takes n below this
  std::uint32_t aluRecords = 0;
  std::uint32_t textureRecords = 0;
  std::uint32_t statements = 0;
  std::uint32_t labelCounter = 1;
  bool mainLabelSeen = false;
  std::uint32_t mainLabelPosition = 0;
  std::uint32_t temporariesAssigned = 0;
  std::uint32_t internalTemporaries = 0;
  std::uint32_t addressRegisters = 0;      // vertex
  bool killUsed = false;                   // fragment
  bool oneFogOption = false;               // fragment
  std::uint32_t textureIndirections = 0;   // fragment
  ArbFlowNesting flow;                     // blocks open while parsing
};

class ArbParser {
 public:
  ArbParser(const ArbCompileInput& input, std::string_view text);

  // Once per parser; true when no error was recorded.
  bool Parse();

  const ArbCompileInput& Input() const { return input_; }
  ArbScanner& Scanner() { return scanner_; }
  const ArbScanner& Scanner() const { return scanner_; }
  const ArbParseState& State() const { return state_; }
  ArbParseState& State() { return state_; }
  ArbVariableTable& Variables() { return variables_; }
  const ArbVariableTable& Variables() const { return variables_; }
  ArbConstantTable& Constants() { return constants_; }
  const ArbConstantTable& Constants() const { return constants_; }
  ArbInstructionBuffer& Instructions() { return instructions_; }
  const ArbInstructionBuffer& Instructions() const { return instructions_; }
  const ArbError& Error() const { return scanner_.Error(); }
  std::string Log() const { return FormatArbLog(scanner_.Error()); }
  std::uint32_t Limit(ResourceLimits::Word word) const;

 private:
  void ParseOption();
  void ParseStatement();

  ArbCompileInput input_;
  ArbScanner scanner_;
  ArbParseState state_;
  ArbVariableTable variables_;
  ArbConstantTable constants_;
  ArbInstructionBuffer instructions_;
};

}  // namespace orv::arb
