// A linker double for the link-time steps: records every report by number
// and first argument, answers the pairwise checks from settable values and
// holds the program's lists.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/link/link_services.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL::testing {

// Never judges the symbols it is given. A test sets the public answer fields first, runs a link
// step, then reads back reports, failures and checks, each kept in call order.
class FakeLinker final : public LinkServices {
 public:
  struct Call {
    // Equality covers the number and all three texts, so a test can compare a whole list of
    // reports at once.
    int number;
    std::string first;
    std::string second;
    std::string third;
    bool operator==(const Call&) const = default;
  };

  int Report(int number, const char* first, const char* second, const char* third) override {
    // Null arguments become empty strings, as constructing a std::string from a null pointer is
    // undefined.
    reports.push_back({number, first ? first : "", second ? second : "", third ? third : ""});
    // Number 277 is the only report that fails the link. Nothing in the class sets success back to
    // true, so a reused linker needs it reset by hand.
    if (number == 277) success = false;
    return 0;
  }
  void Fail(const std::string& text) override {
    failures.push_back(text);
    success = false;
  }
  glsl::TMessageSink& Sink() override { return sink; }
  bool Succeeded() const override { return success; }
  void ClearSuccess() override { success = false; }
  int32_t ErrorCode() const override { return errorCode; }
  void SetErrorCode(int32_t code) override { errorCode = code; }
  int32_t OptionWord() const override { return optionWord; }
  const glsl::ImplementationLimits& Limits() const override { return limits; }

  // Leaves no trace in checks. A test that sets stageVariables to 0 makes the array pass of the
  // stream linking warn about a matched array.
  int LinkStageVariables(GLSymbol&, GLSymbol&) override { return stageVariables; }
  // Goes through Report, so it clears success, while the warning form below is recorded under 276
  // and leaves success alone.
  void ReportUsageMismatch(const GLSymbol& symbol, int32_t) override { Report(277, symbol.name.c_str(), nullptr, nullptr); }
  void WarnUsageMismatch(const GLSymbol& symbol, int32_t) override { Report(276, symbol.name.c_str(), nullptr, nullptr); }
  bool CheckQualifierMatch(const _ShInterfaceMemberInfo& member, const GLSymbol&) override {
    // The text is the kind of check, a space and the name, so a test can verify which checks ran
    // and in what order.
    checks.push_back("qualifier " + member.name);
    return qualifiersMatch;
  }
  bool CheckInterpolationMatch(const GLSymbol& a, const GLSymbol&) override {
    checks.push_back("interpolation " + a.name);
    return interpolationMatches;
  }
  bool CheckPrecisionMatch(const GLSymbol& a, const GLSymbol&) override {
    checks.push_back("precision " + a.name);
    return true;
  }
  bool CompareMemberLists(GLSymbol& a, GLSymbol&) override {
    checks.push_back("members " + a.name);
    return true;
  }
  bool CompareUniformLists(SharedRef<RefCountedVecShStructElementInfo>, SharedRef<RefCountedVecShStructElementInfo>,
                           bool, bool, bool) override {
    // Carries no name, because the call receives only the two element lists and flags.
    checks.push_back("elements");
    return elementListsMatch;
  }
  UniformInfoList& UniformInfos() override { return uniforms; }

  int32_t InterfaceInfoOption() const override { return interfaceOption; }
  int32_t RegisterLocationOption() const override { return registerLocations; }
  // Never null, so BuildInterfaceInfo fills both lists unless interfaceOption is 0.
  InterfaceInfoList* InputInterfaceInfo() override { return &inputs; }
  InterfaceInfoList* OutputInterfaceInfo() override { return &outputs; }

  // Reports of one number, by first argument.
  std::vector<std::string> Named(int number) const {
    // Keeps call order and repeats, so a name reported twice appears twice.
    std::vector<std::string> names;
    for (const Call& c : reports)
      if (c.number == number) names.push_back(c.first);
    return names;
  }

  std::vector<Call> reports;
  std::vector<std::string> failures;
  std::vector<std::string> checks;
  glsl::TMessageSink sink;
  glsl::ImplementationLimits limits;
  bool success = true;
  int32_t errorCode = 0;
  int32_t optionWord = 1;
  int stageVariables = 2;
  bool qualifiersMatch = true;
  bool interpolationMatches = true;
  bool elementListsMatch = true;
  UniformInfoList uniforms;
  int32_t interfaceOption = 1;
  // Zero makes interface entries carry explicit locations; any other value switches them to
  // registers.
  int32_t registerLocations = 0;
  InterfaceInfoList inputs;
  InterfaceInfoList outputs;
};

}  // namespace orv::SCL::testing
