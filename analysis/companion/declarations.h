// Keyword matching of single declarations cut from a shader: interface
// variables (varying, in, out), input blocks and integer constants, as the
// companion-shader builder reads them.
#pragma once

#include <string>
#include <vector>

namespace orv {

// Which storage keyword opened an interface declaration.
enum class VaryingKeyword { None, Varying, In, Out };

struct VaryingDeclaration {
  std::string precision;               // "" when absent
  std::string type;
  std::vector<std::string> names;
  std::vector<std::string> arraySizeTexts;  // "" for a non-array
  std::vector<int> arraySizes;              // 0 for a non-array
  // Per name, the size texts of the dimensions after the first (an array of
  // arrays), "" for an unsized one.
  std::vector<std::vector<std::string>> laterSizeTexts;
  VaryingKeyword keyword = VaryingKeyword::None;
  std::size_t keywordOffset = 0;  // where the keyword starts in the text

  void Clear();
};

// "const int NAME = VALUE"; a declaration without "=" gets value 0.
// False for anything with a parenthesised part or a type other than int.
bool ParseConstIntDeclaration(const char* text, std::string& name, int& value);

// "varying" always; "in" only with allowInOut and isFragmentInput; "out"
// only with allowInOut and not isFragmentInput; "inout" never. Interpolation
// qualifiers before the keyword are skipped.
bool ParseVaryingDeclaration(const char* text, bool allowInOut, bool isFragmentInput, VaryingDeclaration& out);

// The text before an input block's "{": qualifiers, "in" and the block name,
// nothing else.
bool ParseInputBlockHead(const char* text, std::string& blockName, std::size_t& keywordOffset);

// Adds the names of a list "a, b[N]" (sizes as ParseVaryingDeclaration
// reads them) to out.
void ParseDeclaredNames(const char* text, VaryingDeclaration& out);

// One member declaration of a block: optional interpolation and precision
// words, the type word and its names.
bool ParseBlockMember(const char* text, VaryingDeclaration& out);

}  // namespace orv
