#include "analysis/companion/companion_shader.h"

#include <map>
#include <string>
#include <vector>

#include "analysis/companion/declarations.h"
#include "analysis/companion/external_preprocessor.h"
#include "analysis/companion/text_scan.h"
#include "analysis/frontend/shader_compile_record.h"

namespace orv {
namespace {

constexpr char kVertexDeclarations[] =
    "#ifdef GL_ES\nprecision highp float;\nuniform mat4 gl_ModelViewProjectionMatrix;\nattribute vec4 gl_Vertex;\n#endif\n";
constexpr char kVertexBody[] = "void main(){ \n  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n";
constexpr char kVertexBodyEnd[] = "for( int i=0; i < gl_MaxTextureCoords; i++ ) gl_TexCoord[i] = vec4( 0.0 );";
constexpr char kFragmentDeclarations[] = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
constexpr char kFragmentBody[] = "void main(){ \n  gl_FragColor = (";
constexpr char kFragmentNoFactor[] = "vec4(1.0, 1.0, 1.0, 1.0)";
constexpr char kFragmentBodyEnd[] = ");\r\n";

// Fragment outputs and the int-table entry each marks.
struct FragmentOutputMark {
  const char* text;
  unsigned entry;
};
constexpr FragmentOutputMark kFragmentOutputs[] = {
    {"gl_FragColor", 0}, {"gl_FragData[0]", 0}, {"gl_FragData[1]", 1},
    {"gl_FragData[2]", 2}, {"gl_FragData[3]", 3},
};

struct CompanionText {
  bool makeFragment;
  std::string declarations;
  std::string body;
  int runningIndex = 2;
  bool firstFactor = true;
  std::map<std::string, int> constants;
};

// An input declared "name[]" is a geometry shader's per-vertex input: the
// vertex stage feeding it writes one value per vertex, so its output is not
// an array (an unsized output array could never be assigned).
void DropUnsizedBrackets(std::string& text, std::size_t from) {
  for (std::size_t open = text.find('[', from); open != std::string::npos; open = text.find('[', open)) {
    std::size_t close = open + 1;
    while (close < text.size() && IsBlank(text[close])) ++close;
    if (close < text.size() && text[close] == ']') {
      text.erase(open, close + 1 - open);
    } else {
      ++open;
    }
  }
}

// The declaration as it goes into the companion: an "in" of the fragment
// shader becomes "out", an "out" of the vertex shader becomes "in". Only the
// keyword the scanner matched is rewritten.
std::string CompanionDeclaration(const std::string& piece, const VaryingDeclaration& decl, bool makeFragment) {
  std::string copy = piece;
  if (decl.keyword == VaryingKeyword::In) copy.replace(decl.keywordOffset, 2, "out");
  if (decl.keyword == VaryingKeyword::Out) copy.replace(decl.keywordOffset, 3, "in");
  if (!makeFragment) DropUnsizedBrackets(copy, decl.keywordOffset);
  return copy;
}

void AppendVertexLine(CompanionText& c, const std::string& name, int element, const std::string& type) {
  std::string& b = c.body;
  b += name;
  if (element >= 0) {
    b += '[';
    b += std::to_string(element);
    b += ']';
  }
  b += " = ";
  b += type;
  b += "(gl_Vertex * vec4(";
  b += std::to_string(c.runningIndex);
  b += ".0));\n";
  ++c.runningIndex;
}

void AppendFragmentFactor(CompanionText& c, const std::string& name, int element, const std::string& type) {
  if (!c.firstFactor) c.body += " * ";
  c.firstFactor = false;
  c.body += "vec4(";
  c.body += name;
  if (element >= 0) {
    c.body += '[';
    c.body += std::to_string(element);
    c.body += ']';
  }
  if (type == "vec3") c.body += ", 1.0";
  if (type == "vec2") c.body += ", vec2(1.0, 1.0)";
  c.body += ")";
}

void AddInterfaceDeclaration(CompanionText& c, const std::string& piece, const VaryingDeclaration& decl) {
  c.declarations += CompanionDeclaration(piece, decl, c.makeFragment);
  c.declarations += ";\r\n";
  for (std::size_t i = 0; i < decl.names.size(); ++i) {
    int size = decl.arraySizes[i];
    const auto constant = c.constants.find(decl.arraySizeTexts[i]);
    if (constant != c.constants.end()) size = constant->second;
    if (size < 0 || size > kMaxCompanionArraySize) continue;
    const int lines = size == 0 ? 1 : size;
    for (int e = 0; e < lines; ++e) {
      const int element = size == 0 ? -1 : e;
      if (c.makeFragment) {
        AppendFragmentFactor(c, decl.names[i], element, decl.type);
      } else {
        AppendVertexLine(c, decl.names[i], element, decl.type);
      }
    }
  }
}

}  // namespace

void BuildCompanionShader(const char* source, bool makeFragment, std::string& out) {
  if (source == nullptr || *source == '\0') return;
  CompanionText c;
  c.makeFragment = makeFragment;
  c.declarations = makeFragment ? kFragmentDeclarations : kVertexDeclarations;
  c.body = makeFragment ? kFragmentBody : kVertexBody;

  std::string text = StripComments(source, false);
  int version = 0;
  std::string profile;
  std::string versionLine;
  if (ParseVersionDirective(text.c_str(), version, profile)) {
    versionLine = "#version ";
    versionLine += std::to_string(version);
    versionLine += ' ';
    versionLine += profile;
    versionLine += '\n';
  }
  text = RunExternalPreprocessor(RemoveVersionDirectives(text).c_str());

  std::vector<std::string> pieces;
  SplitString(text, pieces, ";{");
  VaryingDeclaration decl;
  for (const std::string& raw : pieces) {
    std::size_t lead = 0;
    while (lead < raw.size() && IsBlank(raw[lead])) ++lead;
    const std::string piece = raw.substr(lead);
    if (ParseVaryingDeclaration(piece.c_str(), true, !makeFragment, decl)) {
      AddInterfaceDeclaration(c, piece, decl);
      continue;
    }
    std::string name;
    int value = 0;
    if (ParseConstIntDeclaration(piece.c_str(), name, value)) {
      c.declarations += piece;
      c.declarations += ";\r\n";
      c.constants[name] = value;
    }
  }
  if (makeFragment) {
    if (c.firstFactor) c.body += kFragmentNoFactor;
    c.body += kFragmentBodyEnd;
  } else {
    c.body += kVertexBodyEnd;
  }
  out = versionLine;
  out += c.declarations;
  out += c.body;
  out += '}';
}

void ScanFragmentOutputs(const char* source, ShaderCompileRecord& record) {
  const std::string text = StripComments(source, false);
  for (const FragmentOutputMark& mark : kFragmentOutputs) {
    if (mark.entry < record.intTable.Count() && text.find(mark.text) != std::string::npos) {
      record.intTable[mark.entry] = 1;
    }
  }
}

}  // namespace orv
