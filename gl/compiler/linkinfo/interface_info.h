// The input and output interface lists the link step hands to the driver:
// one entry per user variable, block member and block of every stage whose
// report flag is set, built-ins left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::SCL {

class GLCompiler;
class GLSymbol;
class LinkServices;

struct ShInterfaceVariableInfo {
  std::string name;
  int32_t shape = 0;  // 96 for a block entry
  int32_t basicKind = 0;
  int32_t arrayLength = 0;
  int32_t precision = 0;
  uint8_t invariant = 0;
  uint8_t flagWord = 0;
  uint8_t isStruct = 0;
  uint8_t isBlock = 0;
  int32_t interpolation = 0;
  int32_t location = -1;
  std::string blockTypeName;
  std::optional<std::string> typeName;  // structure and block entries
};

using InterfaceInfoList = std::vector<ShInterfaceVariableInfo>;

// Appends the entries of one name-to-symbol map, in name order. perVertex:
// the array length is the second array size (the first counts vertices).
// registerLocations: entries carry registers in place of explicit
// locations.
void CollectInterfaceVariables(const std::map<std::string, GLSymbol*>& symbols, InterfaceInfoList& list,
                               bool perVertex, bool registerLocations);

// Inputs of every compiler whose input report flag is set, then outputs of
// every compiler whose output report flag is set; nothing while the
// linker's interface-information option is clear.
void BuildInterfaceInfo(LinkServices& linker, std::span<GLCompiler* const> compilers);

}  // namespace orv::SCL
