/*
 * Takes one program text from header to verdict. After the stage's header matches, Parse reads the
 * OPTION statements first and then hands the rest to ParseArbStatement until END. Errors are kept
 * in the scanner, so later steps run on without testing each result, and the final Failed()
 * decides.
 */
#include "arb/arb_parser.h"

#include "arb/arb_statements.h"

namespace orv::arb {
namespace {

// Indexed by the stage value, so the order must follow ArbStage.
constexpr std::string_view kHeaders[] = {"!!ARBvp1.0", "!!ARBfp1.0"};
// With internal bindings a vertex program reaches every attribute slot.
constexpr std::uint32_t kInternalAttributeSlots = 40;

}  // namespace

const std::array<ArbSwitchName, 8> kArbSwitchNames = {{
    {"internal-bindings", &ArbCompileSwitches::internalBindings},
    {"comment-detection", &ArbCompileSwitches::commentDetection},
    {"constant-registers", &ArbCompileSwitches::constantRegisters},
    {"fixed-attributes", &ArbCompileSwitches::fixedAttributes},
    {"fog-request", &ArbCompileSwitches::fogRequest},
    {"exact-position", &ArbCompileSwitches::exactPosition},
    {"front-face", &ArbCompileSwitches::frontFace},
    {"flat-colour", &ArbCompileSwitches::flatColour},
}};

// Can only turn a switch on; an unknown name leaves them all as they were.
bool SetArbSwitch(ArbCompileSwitches& switches, std::string_view name) {
  for (const ArbSwitchName& s : kArbSwitchNames)
    if (s.name == name) {
      switches.*s.field = true;
      return true;
    }
  return false;
}

// Members initialise in declaration order: scanner_ must precede variables_, which takes its text,
// and input_ must precede constants_, because Limit reads it.
ArbParser::ArbParser(const ArbCompileInput& input, std::string_view text)
    : input_(input),
      scanner_(text, input.switches.commentDetection),
      variables_(scanner_.Text()),
      constants_(Limit(ResourceLimits::kWordProgramParameters)) {
  if (input_.stage == ArbStage::kVertex)
    state_.attributeLimit = input_.switches.internalBindings ? kInternalAttributeSlots
                                                             : Limit(ResourceLimits::kWordAttributes);
}

std::uint32_t ArbParser::Limit(ResourceLimits::Word word) const {
  if (!input_.limits) return 0;
  const std::int32_t v = input_.limits->words[word];
  // A negative word counts as 0; cast directly, -1 would become the limit 4294967295.
  return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

bool ArbParser::Parse() {
  if (!scanner_.CheckHeader(kHeaders[static_cast<int>(input_.stage)])) return false;
  state_.mainLabelSeen = false;
  state_.mainLabelPosition = 0;
  state_.labelCounter = 1;
  scanner_.SetStatementStart();
  scanner_.NextToken();
  while (scanner_.Kind() == ArbTokenKind::kOption) ParseOption();
  while (scanner_.Kind() != ArbTokenKind::kEnd && scanner_.Kind() != ArbTokenKind::kEndOfText) ParseStatement();
  // Skipped when the text runs out first; the Expect below then meets the wrong token.
  if (scanner_.Kind() == ArbTokenKind::kEnd) state_.flow.Close(scanner_);
  scanner_.Expect(ArbTokenKind::kEnd);
  scanner_.Expect(ArbTokenKind::kEndOfText);
  if (!scanner_.Failed() && scanner_.Options().extended && !input_.switches.internalBindings)
    ResolveArbFlowControl(*this);
  return !scanner_.Failed();
}

void ArbParser::ParseOption() {
  scanner_.NextToken();
  const ArbToken& name = scanner_.Token();
  if (name.kind == ArbTokenKind::kOptionName) {
    // The value is used before NextToken, since name may refer to the scanner's current token.
    const ArbOption option = static_cast<ArbOption>(name.value);
    ArbOptionFlags& flags = scanner_.Options();
    flags.set[name.value] = true;
    scanner_.NextToken();
    const ArbOptionInfo* info = FindArbOption(option);
    if (info && info->effect == ArbOptionEffect::kExtendedSet) flags.extended = true;
  } else {
    scanner_.Fail("invalid option name");
  }
  scanner_.Expect(ArbTokenKind::kSemicolon);
}

void ArbParser::ParseStatement() { ParseArbStatement(*this); }

}  // namespace orv::arb
