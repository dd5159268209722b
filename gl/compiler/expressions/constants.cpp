// Constant nodes: every constant becomes one symbol in fresh literal
// registers, declared with dcl_literal in the current function.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/temporaries.h"
#include "gl/compiler/variables/member_info.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// The value is narrowed to float first, so the word is a single-precision pattern: 1.0 gives
// 0x3F800000.
uint32_t FloatBits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

// Unsigned int is left out because ChannelWord reads it through ConstValueToUInt instead.
bool IsIntegerKind(int basic) { return basic == glsl::kTypeInt || basic == glsl::kTypeBool; }

}  // namespace

// A true bool reads as 1.0 here but as all ones in ConstValueToInt, so the two are not
// interchangeable for bools. A kind not listed gives 0.0.
double ConstValueToDouble(int32_t basic, const glsl::TConstValue& value) {
  switch (basic) {
    case glsl::kTypeDouble:
      return value.GetDouble();
    case glsl::kTypeFloat:
      return value.GetFloat();
    case glsl::kTypeInt:
    case glsl::kTypeUInt:
      return static_cast<int32_t>(value.GetInt());
    case glsl::kTypeBool:
      return value.GetBool() ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

int32_t ConstValueToInt(int32_t basic, const glsl::TConstValue& value) {
  switch (basic) {
    case glsl::kTypeBool:
      return value.GetBool() ? -1 : 0;
    case glsl::kTypeFloat: {
      const float f = value.GetFloat();
      // -2147483904 is the next float below -2^31, so the test admits -2^31 itself and the cast
      // below stays defined. Outside the range the result saturates: 3e9 gives INT32_MAX. NaN
      // fails every comparison and ends as 0.
      if (!(f > -2147483904.0f && f < 2147483648.0f)) return f > 0 ? INT32_MAX : (f < 0 ? INT32_MIN : 0);
      return static_cast<int32_t>(f);
    }
    default:
      return value.GetInt();
  }
}

uint32_t ConstValueToUInt(int32_t basic, const glsl::TConstValue& value) {
  switch (basic) {
    case glsl::kTypeFloat: {
      const double f = value.GetFloat();
      // Written as a negated comparison so that NaN is caught along with infinities and huge
      // values. The bound lies just under 2^63, which keeps the int64 cast below defined.
      if (!(std::fabs(f) < 9.2e18)) return 0;
      // Going through int64 makes negative values wrap modulo 2^32 instead of being undefined:
      // -1.0 gives 0xFFFFFFFF.
      return static_cast<uint32_t>(static_cast<int64_t>(f));
    }
    case glsl::kTypeInt:
    case glsl::kTypeUInt:
      return value.GetUInt();
    case glsl::kTypeBool:
      return value.GetBool() ? 0xFFFFFFFFu : 0u;
    default:
      return 0;
  }
}

// One channel word of a value of basic kind `basic` (doubles narrowed).
static uint32_t ChannelWord(int32_t basic, const glsl::TConstValue& value) {
  // Integers and bools keep their integer bits while the remaining kinds end up as float bits, so
  // int 1 gives the word 1 but float 1.0 gives 0x3F800000.
  if (IsIntegerKind(basic)) return static_cast<uint32_t>(ConstValueToInt(basic, value));
  if (basic == glsl::kTypeUInt) return ConstValueToUInt(basic, value);
  return FloatBits(ConstValueToDouble(basic, value));
}

// On success one operand naming the new symbol is left on the operand stack; each failing path
// returns before the push.
bool GLCompiler::OnConstantUnion(glsl::TIntermConstantUnion* node) {
  if (node == nullptr || !compileOk) return false;
  const glsl::TType& type = *node->GetTypePointer();
  const bool isStruct = type.GetBasicType() == glsl::kTypeStruct && type.StructFields() != nullptr;
  GLSymbol* symbol = type.IsArray() || isStruct ? NewGLSymbol(type.IsArray(), isStruct) : TakePlainSymbol();
  if (symbol == nullptr) {
    ReportError("not enough memory to translate a constant\n");
    return false;
  }
  // Fresh, so owned once without the adoption set's look-up.
  symbols.push_back(symbol);
  // The description has to be filled in before the register count is taken from it below.
  DescribeType(symbol->typeDesc, type);
  symbol->kind = UsesConstantBuffers() ? kSymLiteralAlt : kSymLiteral;
  if (isStruct) {
    auto info = SharedRef<RefCountedVecShStructElementInfo>::Make();
    BuildStructElementInfo(info, *type.StructFields(), "structure");
    symbol->SetStructElementInfo(info);
  }
  // Counted in 64 bits so that a large array cannot overflow before the limit check.
  const int64_t registers = int64_t{symbol->typeDesc.RegisterCount()} * symbol->typeDesc.arraySize;
  // Compares the last register the constant would take, not the one after it: with 10 next and 4
  // needed, registers 10 to 13 are used and 14 becomes the next free one.
  if (nextLiteralRegister + registers - 1 > kMaxRegisterNumber) {
    ReportError("the shader needs more literal registers than IL can number\n");
    return false;
  }
  symbol->registerNumber = nextLiteralRegister;
  nextLiteralRegister = static_cast<int32_t>(nextLiteralRegister + registers);
  NoteUsingFunction(*symbol);

  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kLiteralDeclarations);
  if (stream == nullptr) {
    ReportError("internal error: a constant outside a function\n");
    return false;
  }
  // The value array holds every component, all elements included.
  const ConstantWriter writer{node->GetConstArray(), static_cast<size_t>(std::max<int64_t>(type.ComponentCount(), 0))};
  // Both offsets are passed by reference and run on through every call: regOffset counts registers
  // from the symbol's first one, compOffset indexes the flat value array.
  int32_t regOffset = 0;
  int32_t compOffset = 0;
  // An array of structures is written by walking the field list once per element. Other arrays
  // take one pass, since WriteConstantLiterals handles their elements itself.
  const int repetitions = isStruct && type.IsArray() ? std::max(type.ArraySize(0), 1) : 1;
  glsl::TTypeList single;
  // A non-structure type is wrapped in a one-line list so that both cases share one writer. The
  // list holds a pointer to this copy, which must therefore outlive the loop below.
  glsl::TType copy(type);
  single.push_back({&copy, node->GetLine()});
  const glsl::TTypeList& list = isStruct ? *type.StructFields() : single;
  // The offsets are not reset between elements: for a structure of a vec3 and a float, element 1
  // starts at component 4.
  for (int r = 0; r < repetitions; ++r) WriteConstantLiterals(writer, list, regOffset, compOffset, *symbol, *stream);

  GLOperand operand;
  operand.symbol = symbol;
  SetWriteMaskForShape(symbol->typeDesc, operand.components);
  PushOperand(operand);
  return false;
}

// Walks the type lines in order and moves both offsets past each one, so a caller can go on with
// the next field or element without any arithmetic of its own.
void GLCompiler::WriteConstantLiterals(const ConstantWriter& values, const glsl::TTypeList& list, int32_t& regOffset,
                                       int32_t& compOffset, GLSymbol& symbol, std::vector<uint32_t>& stream) {
  const bool nativeDoubles = translatorFlags.nativeDoubles != 0;
  const int32_t base = symbol.registerNumber;
  // An index outside the array yields a default record, so a value array shorter than the type
  // asks for is not read past its end.
  auto value = [&](int64_t i) -> glsl::TConstValue {
    if (values.values == nullptr || i < 0 || static_cast<size_t>(i) >= values.count) return {};
    return values.values[i];
  };
  // Each declaration takes six words: the opcode, a register word with the number in its low 16
  // bits and the register file above them, then the four channels.
  auto declare = [&](int64_t reg, const uint32_t words[4]) {
    stream.push_back(kIlOpDclLiteral);
    stream.push_back((static_cast<uint32_t>(reg) & 0xFFFFu) | (kIlRegLiteral << 16));
    stream.insert(stream.end(), words, words + 4);
  };
  // Two doubles fill the four channels of one literal; channels the helper does not supply become
  // 0.
  auto doubleWords = [&](uint32_t out[4], double d0, double d1) {
    std::vector<uint32_t> words;
    WriteDoubleLiteralWords(words, d0, d1);
    for (size_t i = 0; i < 4; ++i) out[i] = i < words.size() ? words[i] : 0;
  };
  for (const glsl::TTypeLine& line : list) {
    const glsl::TType* T = line.type;
    if (T == nullptr) continue;
    const int basic = T->GetBasicType();
    SCLTypeDesc D;
    BuildSCLTypeDesc(D, *T, &typeDescMemo_);
    const int32_t N = std::max(D.arraySize, 1);
    if (basic == glsl::kTypeStruct && T->StructFields() != nullptr) {
      const int times = T->IsArray() ? std::max(T->ArraySize(0), 1) : 1;
      // The nested call has already advanced both offsets, hence the bare continue after this
      // loop.
      for (int e = 0; e < times; ++e) WriteConstantLiterals(values, *T->StructFields(), regOffset, compOffset, symbol, stream);
      continue;
    }
    if (T->IsMatrix()) {
      const int R = T->GetRows();
      const int C = T->GetMatrixCols();
      for (int32_t e = 0; e < N; ++e) {
        for (int c = 0; c < C; ++c) {
          // k numbers the columns across all elements and v is the first component of that column.
          // With 2 columns of 3 rows, element 1 column 1 has k = 3 and starts 9 components in.
          const int64_t k = int64_t{e} * C + c;
          const int64_t v = compOffset + k * R;
          uint32_t words[4] = {0, 0, 0, 0};
          if (basic == glsl::kTypeDouble) {
            double d[4] = {0, 0, 0, 0};
            for (int i = 0; i < R && i < 4; ++i) d[i] = ConstValueToDouble(basic, value(v + i));
            const int64_t reg = int64_t{base} + regOffset + k * D.SlotsPerColumn();
            doubleWords(words, d[0], d[1]);
            declare(reg, words);
            // A register has room for two doubles, so rows 2 and 3 of a native double column go
            // into the register after it.
            if (nativeDoubles && R > 2) {
              doubleWords(words, d[2], d[3]);
              declare(reg + 1, words);
            }
          } else {
            for (int i = 0; i < R && i < 4; ++i) words[i] = FloatBits(ConstValueToDouble(basic, value(v + i)));
            declare(int64_t{base} + regOffset + k, words);
          }
        }
      }
      compOffset += N * C * R;
      regOffset += D.RegisterCount() * N;
      continue;
    }
    const int S = T->GetNominalSize();
    const bool wideDouble = nativeDoubles && basic == glsl::kTypeDouble;
    if (S > 1) {
      for (int32_t e = 0; e < N; ++e) {
        // Native double vectors of three or four components take two registers per element, so
        // element 1 of a dvec3 array starts 2 registers in, while other vectors advance by one.
        const int64_t reg = int64_t{base} + regOffset + (wideDouble && S > 2 ? 2 * e : e);
        uint32_t words[4] = {0, 0, 0, 0};
        if (wideDouble) {
          double d[4] = {0, 0, 0, 0};
          for (int j = 0; j < S && j < 4; ++j) d[j] = ConstValueToDouble(basic, value(compOffset + int64_t{e} * S + j));
          doubleWords(words, d[0], d[1]);
          declare(reg, words);
          if (S > 2) {
            doubleWords(words, d[2], d[3]);
            declare(reg + 1, words);
          }
        } else {
          // Channels past the vector's size keep the 0 they were set to.
          for (int j = 0; j < S && j < 4; ++j) words[j] = ChannelWord(basic, value(compOffset + int64_t{e} * S + j));
          declare(reg, words);
        }
      }
      compOffset += N * S;
      regOffset += D.RegisterCount() * N;
      continue;
    }
    // What remains is scalars. Each component gets a register of its own with the value at the
    // front, so a float[3] takes three registers and both offsets advance by the same amount.
    const int64_t M = std::max<int64_t>(T->ComponentCount(), 0);
    for (int64_t i = 0; i < M; ++i) {
      uint32_t words[4] = {0, 0, 0, 0};
      if (wideDouble)
        doubleWords(words, ConstValueToDouble(basic, value(compOffset + i)), 0.0);
      else
        words[0] = ChannelWord(basic, value(compOffset + i));
      declare(int64_t{base} + regOffset + i, words);
    }
    compOffset += static_cast<int32_t>(M);
    regOffset += static_cast<int32_t>(M);
  }
}

}  // namespace orv::SCL
