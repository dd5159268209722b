// GLSL subroutines as the translation keeps them: the subroutine types a
// shader declares (made by the prototype handling), the functions
// implementing each, the subroutine uniforms given registers and the
// literals that carry a sampler's register into a subroutine. Program
// assembly turns the record into the IL function tables; function linking
// reads it to number the samplers passed through subroutine calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::SCL {

class GLSymbol;

// One subroutine type. Every implementation shares its parameter and return
// temporaries, so a call through a uniform copies into one set of registers
// whichever function the uniform selects.
struct SubroutineType {
  std::string name;       // up to "("
  std::string signature;  // from "(" on: the parameter type codes
  std::vector<int32_t> qualifiers;   // per parameter: 26 in, 27 out, 28 inout, 29 const in
  std::vector<int32_t> typeIndices;  // as the declaration node lists them
  std::vector<int32_t> functionIds;  // implementations, in order of definition
  std::vector<GLSymbol*> parameters;
  GLSymbol* returnSymbol = nullptr;
  struct SamplerBinding {
    GLSymbol* sampler = nullptr;
    int32_t parameterRegister = -1;
  };
  std::vector<SamplerBinding> samplerBindings;
  // Parameter-side symbols of the sampler members of struct parameters, by
  // member suffix ("t", "[1].t").
  struct MemberParameters {
    int32_t position = 0;
    std::map<std::string, GLSymbol*> members;
  };
  std::vector<MemberParameters> memberParameters;
  // The earlier record of the same name and qualifiers, or null.
  SubroutineType* alias = nullptr;
};

struct SubroutineRecord {
  // Implementing functions by plain name (up to "(").
  std::map<std::string, int32_t> subroutineFunctionIds;
  std::vector<std::unique_ptr<SubroutineType>> subroutineTypes;
  // Uniforms that received registers, in order of first use.
  std::vector<GLSymbol*> subroutineUniforms;
  // Literal register -> the sampler register it holds.
  std::map<int32_t, int32_t> samplerLiterals;

  // Appends a type declared by the shader; a repeat of an earlier name and
  // qualifier list becomes its alias.
  SubroutineType* AddSubroutineType(std::unique_ptr<SubroutineType> type);
  // The first type of that name, through its alias; null for none.
  SubroutineType* FindType(std::string_view name) const;
  // The first type named as the j-th uniform's type; null for none.
  SubroutineType* FindTypeOfUniform(size_t j) const;
  // The first type a function id implements; null for none.
  SubroutineType* TypeOfFunction(int32_t id) const;
  bool HasSamplerLiteral(int32_t literalRegister) const { return samplerLiterals.count(literalRegister) != 0; }
  bool Empty() const { return subroutineTypes.empty() && subroutineFunctionIds.empty(); }
  void Clear();
};

// The implementations of the j-th uniform's type (what the linker lists for
// that uniform); empty when there is no such uniform or type.
std::vector<int32_t> GetSubroutineFunctionIds(const SubroutineRecord& record, size_t j);

}  // namespace orv::SCL
