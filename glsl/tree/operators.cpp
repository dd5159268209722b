/*
 * Turns operator codes into the fixed English texts used to print tree nodes. One constant table,
 * indexed by the operator code, holds a word for the aggregate form of an operator and, where
 * there is one, a phrase for its unary or binary form. The three public functions share the same
 * path: Row checks the code and finds the table entry, then the function picks the column for the
 * kind of node being printed. There is no mutable state and no required call order. A null result
 * means that there is no text for that code in that form.
 */
#include "glsl/tree/operators.h"

#include <array>
#include <cstddef>

namespace orv::glsl {

namespace {

// Says which of the two phrase functions may hand out a row's phrase. A row holds a single phrase
// and a single kind, so an operator can have a unary phrase or a binary one but not both.
// kPhraseNone has to stay first: it is then the value 0, which is what a table row left out of the
// initializer list would receive, and such a row would correctly count as having no phrase.
enum PhraseKind : uint8_t { kPhraseNone, kPhraseUnary, kPhraseBinary };

// One table entry. The aggregate word and the phrase are independent of each other, and all four
// combinations occur: row 35 has both ("Add" and "add"), row 0 has only the word "Null", row 79
// has only the phrase "rcp", and row 118 has neither. The kind and the phrase, however, go
// together: the phrase is null exactly when the kind is kPhraseNone, so a row with a kind set must
// also be given a phrase. The rows are filled by position, so reordering these fields means
// rewriting the whole table.
struct OperatorRow {
  // Rows 2 to 6 end in a separator, such as "Function Call: " and "Function - ", so that a name
  // can be appended directly; trimming those blanks would change the printed text. The words are
  // not unique either: "Mul" stands in rows 37 and 64, and "textureGatherOffset" in rows 245 and
  // 246. They therefore serve for display and cannot be used to look up the operator code again.
  const char* aggregateWord;  // null: the aggregate form prints no word
  PhraseKind phraseKind;
  const char* phrase;
};

// The position of a row is its operator code, so a new operator needs its row at the matching
// place; a row added or dropped in the middle shifts every later text by one. The numbers in the
// trailing comments are for the reader, and the compiler does not check them. Too many rows fail
// to compile, but too few do not: the missing ones at the end become null words with kPhraseNone.
// The outer double braces are for std::array and the plain array inside it. Being constexpr, the
// table is ready before any start-up code runs.
constexpr std::array<OperatorRow, kOperatorCount> kOperators = {{
    {"Null", kPhraseNone, nullptr},  // 0 EOpNull
    {"Sequence", kPhraseNone, nullptr},  // 1 EOpSequence
    {"Function Call: ", kPhraseNone, nullptr},  // 2 EOpFunctionCall
    {"Subroutine Function Call: ", kPhraseNone, nullptr},  // 3 EOpSubroutineFunctionCall
    {"Function - ", kPhraseNone, nullptr},  // 4 EOpFunction
    {"FunctionDecl - ", kPhraseNone, nullptr},  // 5 EOpFunctionDecl
    {"Function Parameters: ", kPhraseNone, nullptr},  // 6 EOpFunctionParameters
    {"Negative", kPhraseUnary, "Negate value"},  // 7 EOpNegative
    {"LogicalNot", kPhraseUnary, "Negate conditional"},  // 8 EOpLogicalNot
    {"VectorLogicalNot", kPhraseUnary, "Negate conditional"},  // 9 EOpVectorLogicalNot
    {"BitwiseNot", kPhraseUnary, "Bitwise not"},  // 10 EOpBitwiseNot
    {"PostIncrement", kPhraseUnary, "Post-Increment"},  // 11 EOpPostIncrement
    {"PostDecrement", kPhraseUnary, "Post-Decrement"},  // 12 EOpPostDecrement
    {"PreIncrement", kPhraseUnary, "Pre-Increment"},  // 13 EOpPreIncrement
    {"PreDecrement", kPhraseUnary, "Pre-Decrement"},  // 14 EOpPreDecrement
    {"ConvIntToBool", kPhraseUnary, "Convert int to bool"},  // 15 EOpConvIntToBool
    {"ConvUIntToBool", kPhraseUnary, "Convert unsigned int to bool"},  // 16 EOpConvUIntToBool
    {"ConvFloatToBool", kPhraseUnary, "Convert float to bool"},  // 17 EOpConvFloatToBool
    {"ConvBoolToFloat", kPhraseUnary, "Convert bool to float"},  // 18 EOpConvBoolToFloat
    {"ConvIntToFloat", kPhraseUnary, "Convert int to float"},  // 19 EOpConvIntToFloat
    {"ConvUIntToFloat", kPhraseUnary, "Convert unsigned int to float"},  // 20 EOpConvUIntToFloat
    {"ConvUIntToInt", kPhraseUnary, "Convert unsigned int to int"},  // 21 EOpConvUIntToInt
    {"ConvFloatToInt", kPhraseUnary, "Convert float to int"},  // 22 EOpConvFloatToInt
    {"ConvBoolToInt", kPhraseUnary, "Convert bool to int"},  // 23 EOpConvBoolToInt
    {"ConvBoolToUInt", kPhraseUnary, "Convert bool to unsigned int"},  // 24 EOpConvBoolToUInt
    {"ConvIntToUInt", kPhraseUnary, "Convert int to unsigned int"},  // 25 EOpConvIntToUInt
    {"ConvFloatToUInt", kPhraseUnary, "Convert float to unsigned int"},  // 26 EOpConvFloatToUInt
    {"ConvBoolToDouble", kPhraseUnary, "ConvBoolToDouble"},  // 27 EOpConvBoolToDouble
    {"ConvDoubleToBool", kPhraseUnary, "ConvDoubleToBool"},  // 28 EOpConvDoubleToBool
    {"ConvIntToDouble", kPhraseUnary, "ConvIntToDouble"},  // 29 EOpConvIntToDouble
    {"ConvDoubleToInt", kPhraseUnary, "ConvDoubleToInt"},  // 30 EOpConvDoubleToInt
    {"ConvUIntToDouble", kPhraseUnary, "ConvUIntToDouble"},  // 31 EOpConvUIntToDouble
    {"ConvDoubleToUInt", kPhraseUnary, "ConvDoubleToUInt"},  // 32 EOpConvDoubleToUInt
    {"ConvFloatToDouble", kPhraseUnary, "ConvFloatToDouble"},  // 33 EOpConvFloatToDouble
    {"ConvDoubleToFloat", kPhraseUnary, "ConvDoubleToFloat"},  // 34 EOpConvDoubleToFloat
    {"Add", kPhraseBinary, "add"},  // 35 EOpAdd
    {"Sub", kPhraseBinary, "subtract"},  // 36 EOpSub
    {"Mul", kPhraseBinary, "component-wise multiply"},  // 37 EOpMul
    {"Div", kPhraseBinary, "divide"},  // 38 EOpDiv
    {"RightShift", kPhraseBinary, "right-shift"},  // 39 EOpRightShift
    {"LeftShift", kPhraseBinary, "left-shift"},  // 40 EOpLeftShift
    {"And", kPhraseBinary, "bitwise and"},  // 41 EOpAnd
    {"InclusiveOr", kPhraseBinary, "inclusive-or"},  // 42 EOpInclusiveOr
    {"ExclusiveOr", kPhraseBinary, "exclusive-or"},  // 43 EOpExclusiveOr
    {"Equal", kPhraseBinary, "Compare Equal"},  // 44 EOpEqual
    {"NotEqual", kPhraseBinary, "Compare Not Equal"},  // 45 EOpNotEqual
    {"VectorEqual", kPhraseNone, nullptr},  // 46 EOpVectorEqual
    {"VectorNotEqual", kPhraseNone, nullptr},  // 47 EOpVectorNotEqual
    {"LessThan", kPhraseBinary, "Compare Less Than"},  // 48 EOpLessThan
    {"GreaterThan", kPhraseBinary, "Compare Greater Than"},  // 49 EOpGreaterThan
    {"LessThanEqual", kPhraseBinary, "Compare Less Than or Equal"},  // 50 EOpLessThanEqual
    {"GreaterThanEqual", kPhraseBinary, "Compare Greater Than or Equal"},  // 51 EOpGreaterThanEqual
    {"Comma", kPhraseNone, nullptr},  // 52 EOpComma
    {"VectorTimesScalar", kPhraseBinary, "vector-scale"},  // 53 EOpVectorTimesScalar
    {"VectorTimesMatrix", kPhraseBinary, "vector-times-matrix"},  // 54 EOpVectorTimesMatrix
    {"MatrixTimesVector", kPhraseBinary, "matrix-times-vector"},  // 55 EOpMatrixTimesVector
    {"MatrixTimesScalar", kPhraseBinary, "matrix-scale"},  // 56 EOpMatrixTimesScalar
    {"LogicalOr", kPhraseBinary, "logical-or"},  // 57 EOpLogicalOr
    {"LogicalXor", kPhraseBinary, "logical-xor"},  // 58 EOpLogicalXor
    {"LogicalAnd", kPhraseBinary, "logical-and"},  // 59 EOpLogicalAnd
    {"IndexDirect", kPhraseBinary, "direct index"},  // 60 EOpIndexDirect
    {"IndexIndirect", kPhraseBinary, "indirect index"},  // 61 EOpIndexIndirect
    {"IndexDirectStruct", kPhraseBinary, "direct index for structure"},  // 62 EOpIndexDirectStruct
    {"VectorSwizzle", kPhraseBinary, "vector swizzle"},  // 63 EOpVectorSwizzle
    {"Mul", kPhraseNone, nullptr},  // 64 EOpMulBuiltIn
    {"Radians", kPhraseUnary, "radians"},  // 65 EOpRadians
    {"Degrees", kPhraseUnary, "degrees"},  // 66 EOpDegrees
    {"Sin", kPhraseUnary, "sine"},  // 67 EOpSin
    {"Cos", kPhraseUnary, "cosine"},  // 68 EOpCos
    {"Tan", kPhraseUnary, "tangent"},  // 69 EOpTan
    {"Asin", kPhraseUnary, "arc sine"},  // 70 EOpAsin
    {"Acos", kPhraseUnary, "arc cosine"},  // 71 EOpAcos
    {"Atan", kPhraseUnary, "arc tangent"},  // 72 EOpAtan
    {"Sinh", kPhraseUnary, "sineh"},  // 73 EOpSinh
    {"Cosh", kPhraseUnary, "cosineh"},  // 74 EOpCosh
    {"Tanh", kPhraseUnary, "tangenth"},  // 75 EOpTanh
    {"Asinh", kPhraseUnary, "arc sineh"},  // 76 EOpAsinh
    {"Acosh", kPhraseUnary, "arc cosineh"},  // 77 EOpAcosh
    {"Atanh", kPhraseUnary, "arc tangenth"},  // 78 EOpAtanh
    {nullptr, kPhraseUnary, "rcp"},  // 79 EOpRcp
    {"Pow", kPhraseNone, nullptr},  // 80 EOpPow
    {"Exp", kPhraseUnary, "exp"},  // 81 EOpExp
    {"Log", kPhraseUnary, "log"},  // 82 EOpLog
    {"Exp2", kPhraseUnary, "exp2"},  // 83 EOpExp2
    {"Log2", kPhraseUnary, "log2"},  // 84 EOpLog2
    {"Log10", kPhraseUnary, "log10"},  // 85 EOpLog10
    {"Sqrt", kPhraseUnary, "sqrt"},  // 86 EOpSqrt
    {"InverseSqrt", kPhraseUnary, "inverse sqrt"},  // 87 EOpInverseSqrt
    {"Abs", kPhraseUnary, "Absolute value"},  // 88 EOpAbs
    {"Sign", kPhraseUnary, "Sign"},  // 89 EOpSign
    {"Floor", kPhraseUnary, "Floor"},  // 90 EOpFloor
    {"Ceil", kPhraseUnary, "Ceiling"},  // 91 EOpCeil
    {"Fract", kPhraseUnary, "Fraction"},  // 92 EOpFract
    {"Mod", kPhraseBinary, "mod"},  // 93 EOpMod
    {"Modf", kPhraseNone, nullptr},  // 94 EOpModf
    {"Min", kPhraseNone, nullptr},  // 95 EOpMin
    {"Max", kPhraseNone, nullptr},  // 96 EOpMax
    {"Min3", kPhraseNone, nullptr},  // 97 EOpMin3
    {"Max3", kPhraseNone, nullptr},  // 98 EOpMax3
    {"Mid3", kPhraseNone, nullptr},  // 99 EOpMid3
    {"Clamp", kPhraseNone, nullptr},  // 100 EOpClamp
    {"Mix", kPhraseNone, nullptr},  // 101 EOpMix
    {"Step", kPhraseNone, nullptr},  // 102 EOpStep
    {"SmoothStep", kPhraseNone, nullptr},  // 103 EOpSmoothStep
    {"Truncate", kPhraseNone, nullptr},  // 104 EOpTruncate
    {"Round", kPhraseNone, nullptr},  // 105 EOpRound
    {"IsNan", kPhraseNone, nullptr},  // 106 EOpIsNan
    {"IsInf", kPhraseNone, nullptr},  // 107 EOpIsInf
    {"Length", kPhraseUnary, "length"},  // 108 EOpLength
    {"Distance", kPhraseNone, nullptr},  // 109 EOpDistance
    {"Dot", kPhraseNone, nullptr},  // 110 EOpDot
    {"Cross", kPhraseNone, nullptr},  // 111 EOpCross
    {"Normalize", kPhraseUnary, "normalize"},  // 112 EOpNormalize
    {"FaceForward", kPhraseNone, nullptr},  // 113 EOpFaceForward
    {"Reflect", kPhraseNone, nullptr},  // 114 EOpReflect
    {"Refract", kPhraseNone, nullptr},  // 115 EOpRefract
    {"FTransform", kPhraseNone, nullptr},  // 116 EOpFTransform
    {"DPdx", kPhraseUnary, "dPdx"},  // 117 EOpDPdx
    {nullptr, kPhraseNone, nullptr},  // 118 EOpDPdxFine
    {"DPdy", kPhraseUnary, "dPdy"},  // 119 EOpDPdy
    {nullptr, kPhraseNone, nullptr},  // 120 EOpDPdyFine
    {"Fwidth", kPhraseUnary, "fwidth"},  // 121 EOpFwidth
    {nullptr, kPhraseNone, nullptr},  // 122 EOpFwidthFine
    {"MatrixTimesMatrix", kPhraseBinary, "matrix-multiply"},  // 123 EOpMatrixTimesMatrix
    {"OuterProduct", kPhraseBinary, "outer-product"},  // 124 EOpOuterProduct
    {"Transpose", kPhraseBinary, "transpose-of-matrix"},  // 125 EOpTranspose
    {nullptr, kPhraseNone, nullptr},  // 126 EOpDeterminant
    {nullptr, kPhraseNone, nullptr},  // 127 EOpInverse
    {"packDouble2x32", kPhraseNone, nullptr},  // 128 EOpPackDouble2x32
    {"unpackDouble2x32", kPhraseNone, nullptr},  // 129 EOpUnpackDouble2x32
    {"Any", kPhraseUnary, "any"},  // 130 EOpAny
    {"All", kPhraseUnary, "all"},  // 131 EOpAll
    {"Itof", kPhraseNone, nullptr},  // 132 EOpItof
    {"Ftoi", kPhraseNone, nullptr},  // 133 EOpFtoi
    {"SkipPixels", kPhraseNone, nullptr},  // 134 EOpSkipPixels
    {"ReadInput", kPhraseNone, nullptr},  // 135 EOpReadInput
    {"WritePixel", kPhraseNone, nullptr},  // 136 EOpWritePixel
    {"BitmapLsb", kPhraseNone, nullptr},  // 137 EOpBitmapLsb
    {"BitmapMsb", kPhraseNone, nullptr},  // 138 EOpBitmapMsb
    {"WriteOutput", kPhraseNone, nullptr},  // 139 EOpWriteOutput
    {"ReadPixel", kPhraseNone, nullptr},  // 140 EOpReadPixel
    {"Kill", kPhraseNone, nullptr},  // 141 EOpKill
    {"Return", kPhraseNone, nullptr},  // 142 EOpReturn
    {"Break", kPhraseNone, nullptr},  // 143 EOpBreak
    {"Continue", kPhraseNone, nullptr},  // 144 EOpContinue
    {"ConstructInt", kPhraseNone, nullptr},  // 145 EOpConstructInt
    {"ConstructUInt", kPhraseNone, nullptr},  // 146 EOpConstructUInt
    {"ConstructBool", kPhraseNone, nullptr},  // 147 EOpConstructBool
    {"ConstructFloat", kPhraseNone, nullptr},  // 148 EOpConstructFloat
    {"ConstructDouble", kPhraseNone, nullptr},  // 149 EOpConstructDouble
    {"ConstructVec2", kPhraseNone, nullptr},  // 150 EOpConstructVec2
    {"ConstructVec3", kPhraseNone, nullptr},  // 151 EOpConstructVec3
    {"ConstructVec4", kPhraseNone, nullptr},  // 152 EOpConstructVec4
    {"ConstructDVec2", kPhraseNone, nullptr},  // 153 EOpConstructDVec2
    {"ConstructDVec3", kPhraseNone, nullptr},  // 154 EOpConstructDVec3
    {"ConstructDVec4", kPhraseNone, nullptr},  // 155 EOpConstructDVec4
    {"ConstructBVec2", kPhraseNone, nullptr},  // 156 EOpConstructBVec2
    {"ConstructBVec3", kPhraseNone, nullptr},  // 157 EOpConstructBVec3
    {"ConstructBVec4", kPhraseNone, nullptr},  // 158 EOpConstructBVec4
    {"ConstructIVec2", kPhraseNone, nullptr},  // 159 EOpConstructIVec2
    {"ConstructIVec3", kPhraseNone, nullptr},  // 160 EOpConstructIVec3
    {"ConstructIVec4", kPhraseNone, nullptr},  // 161 EOpConstructIVec4
    {"ConstructUVec2", kPhraseNone, nullptr},  // 162 EOpConstructUVec2
    {"ConstructUVec3", kPhraseNone, nullptr},  // 163 EOpConstructUVec3
    {"ConstructUVec4", kPhraseNone, nullptr},  // 164 EOpConstructUVec4
    {"ConstructMat2", kPhraseNone, nullptr},  // 165 EOpConstructMat2
    {"ConstructMat3", kPhraseNone, nullptr},  // 166 EOpConstructMat3
    {"ConstructMat4", kPhraseNone, nullptr},  // 167 EOpConstructMat4
    {"ConstructMat2x3", kPhraseNone, nullptr},  // 168 EOpConstructMat2x3
    {"ConstructMat3x2", kPhraseNone, nullptr},  // 169 EOpConstructMat3x2
    {"ConstructMat2x4", kPhraseNone, nullptr},  // 170 EOpConstructMat2x4
    {"ConstructMat4x2", kPhraseNone, nullptr},  // 171 EOpConstructMat4x2
    {"ConstructMat3x4", kPhraseNone, nullptr},  // 172 EOpConstructMat3x4
    {"ConstructMat4x3", kPhraseNone, nullptr},  // 173 EOpConstructMat4x3
    {"ConstructDMat2", kPhraseNone, nullptr},  // 174 EOpConstructDMat2
    {"ConstructDMat3", kPhraseNone, nullptr},  // 175 EOpConstructDMat3
    {"ConstructDMat4", kPhraseNone, nullptr},  // 176 EOpConstructDMat4
    {"ConstructDMat2x3", kPhraseNone, nullptr},  // 177 EOpConstructDMat2x3
    {"ConstructDMat3x2", kPhraseNone, nullptr},  // 178 EOpConstructDMat3x2
    {"ConstructDMat2x4", kPhraseNone, nullptr},  // 179 EOpConstructDMat2x4
    {"ConstructDMat4x2", kPhraseNone, nullptr},  // 180 EOpConstructDMat4x2
    {"ConstructDMat3x4", kPhraseNone, nullptr},  // 181 EOpConstructDMat3x4
    {"ConstructDMat4x3", kPhraseNone, nullptr},  // 182 EOpConstructDMat4x3
    {"ConstructStruct", kPhraseNone, nullptr},  // 183 EOpConstructStruct
    {"Assign", kPhraseBinary, "move second child to first child"},  // 184 EOpAssign
    {"AddAssign", kPhraseBinary, "add second child into first child"},  // 185 EOpAddAssign
    {"SubAssign", kPhraseBinary, "subtract second child into first child"},  // 186 EOpSubAssign
    {"MulAssign", kPhraseBinary, "multiply second child into first child"},  // 187 EOpMulAssign
    {"VectorTimesMatrixAssign", kPhraseBinary, "matrix mult second child into first child"},  // 188 EOpVectorTimesMatrixAssign
    {"VectorTimesScalarAssign", kPhraseBinary, "vector scale second child into first child"},  // 189 EOpVectorTimesScalarAssign
    {"MatrixTimesScalarAssign", kPhraseBinary, "matrix scale second child into first child"},  // 190 EOpMatrixTimesScalarAssign
    {"MatrixTimesMatrixAssign", kPhraseBinary, "matrix mult second child into first child"},  // 191 EOpMatrixTimesMatrixAssign
    {"DivAssign", kPhraseBinary, "divide second child into first child"},  // 192 EOpDivAssign
    {"ModAssign", kPhraseBinary, "mod second child into first child"},  // 193 EOpModAssign
    {"AndAssign", kPhraseBinary, "and second child into first child"},  // 194 EOpAndAssign
    {"InclusiveOrAssign", kPhraseBinary, "or second child into first child"},  // 195 EOpInclusiveOrAssign
    {"ExclusiveOrAssign", kPhraseBinary, "exclusive or second child into first child"},  // 196 EOpExclusiveOrAssign
    {"LeftShiftAssign", kPhraseBinary, "left shift second child into first child"},  // 197 EOpLeftShiftAssign
    {"RightShiftAssign", kPhraseBinary, "right shift second child into first child"},  // 198 EOpRightShiftAssign
    {"Texture1D", kPhraseNone, nullptr},  // 199 EOpTexture1D
    {"Texture1DProj", kPhraseNone, nullptr},  // 200 EOpTexture1DProj
    {"Texture1DLod", kPhraseNone, nullptr},  // 201 EOpTexture1DLod
    {"Texture1DProjLod", kPhraseNone, nullptr},  // 202 EOpTexture1DProjLod
    {"Texture2D", kPhraseNone, nullptr},  // 203 EOpTexture2D
    {"Texture2DProj", kPhraseNone, nullptr},  // 204 EOpTexture2DProj
    {"Texture2DLod", kPhraseNone, nullptr},  // 205 EOpTexture2DLod
    {"Texture2DProjLod", kPhraseNone, nullptr},  // 206 EOpTexture2DProjLod
    {"Texture3D", kPhraseNone, nullptr},  // 207 EOpTexture3D
    {"Texture3DProj", kPhraseNone, nullptr},  // 208 EOpTexture3DProj
    {"Texture3DLod", kPhraseNone, nullptr},  // 209 EOpTexture3DLod
    {"Texture3DProjLod", kPhraseNone, nullptr},  // 210 EOpTexture3DProjLod
    {"TextureCube", kPhraseNone, nullptr},  // 211 EOpTextureCube
    {"TextureCubeLod", kPhraseNone, nullptr},  // 212 EOpTextureCubeLod
    {"Shadow1D", kPhraseNone, nullptr},  // 213 EOpShadow1D
    {"Shadow1DProj", kPhraseNone, nullptr},  // 214 EOpShadow1DProj
    {"Shadow1DLod", kPhraseNone, nullptr},  // 215 EOpShadow1DLod
    {"Shadow1DProjLod", kPhraseNone, nullptr},  // 216 EOpShadow1DProjLod
    {"Shadow2D", kPhraseNone, nullptr},  // 217 EOpShadow2D
    {"Shadow2DProj", kPhraseNone, nullptr},  // 218 EOpShadow2DProj
    {"Shadow2DLod", kPhraseNone, nullptr},  // 219 EOpShadow2DLod
    {"Shadow2DProjLod", kPhraseNone, nullptr},  // 220 EOpShadow2DProjLod
    {"ShadowCube", kPhraseNone, nullptr},  // 221 EOpShadowCube
    {"ShadowCubeGrad", kPhraseNone, nullptr},  // 222 EOpShadowCubeGrad
    {"TextureCK", kPhraseNone, nullptr},  // 223 EOpTextureCK
    {"VertexFetch", kPhraseNone, nullptr},  // 224 EOpVertexFetch
    {"TexelFetch1D", kPhraseNone, nullptr},  // 225 EOpTexelFetch1D
    {"TexelFetch2D", kPhraseNone, nullptr},  // 226 EOpTexelFetch2D
    {"TexelFetch3D", kPhraseNone, nullptr},  // 227 EOpTexelFetch3D
    {"TexelFetch1DArray", kPhraseNone, nullptr},  // 228 EOpTexelFetch1DArray
    {"TexelFetch2DArray", kPhraseNone, nullptr},  // 229 EOpTexelFetch2DArray
    {"TexelFetch2DRect", kPhraseNone, nullptr},  // 230 EOpTexelFetch2DRect
    {"TexelFetch1DOffset", kPhraseNone, nullptr},  // 231 EOpTexelFetch1DOffset
    {"TexelFetch2DOffset", kPhraseNone, nullptr},  // 232 EOpTexelFetch2DOffset
    {"TexelFetch3DOffset", kPhraseNone, nullptr},  // 233 EOpTexelFetch3DOffset
    {"TexelFetch1DArrayOffset", kPhraseNone, nullptr},  // 234 EOpTexelFetch1DArrayOffset
    {"TexelFetch2DArrayOffset", kPhraseNone, nullptr},  // 235 EOpTexelFetch2DArrayOffset
    {"TexelFetch2DRectOffset", kPhraseNone, nullptr},  // 236 EOpTexelFetch2DRectOffset
    {nullptr, kPhraseNone, nullptr},  // 237 EOpTexelFetchBuffer
    {"TexelFetchRenderbuffer", kPhraseNone, nullptr},  // 238 EOpTexelFetchRenderbuffer
    {"TexelFetch2DMS", kPhraseNone, nullptr},  // 239 EOpTexelFetch2DMS
    {"TexelFetch2DMSArray", kPhraseNone, nullptr},  // 240 EOpTexelFetch2DMSArray
    {"Texture4", kPhraseNone, nullptr},  // 241 EOpTexture4
    {"Texture4Cube", kPhraseNone, nullptr},  // 242 EOpTexture4Cube
    {nullptr, kPhraseNone, nullptr},  // 243 EOpTexture4Offset
    {"textureGather", kPhraseNone, nullptr},  // 244 EOpTextureGather
    {"textureGatherOffset", kPhraseNone, nullptr},  // 245 EOpTextureGatherOffsetExt
    {"textureGatherOffset", kPhraseNone, nullptr},  // 246 EOpTextureGatherOffset
    {"TextureSizeBuffer", kPhraseNone, nullptr},  // 247 EOpTextureSizeBuffer
    {"TextureSize1D", kPhraseNone, nullptr},  // 248 EOpTextureSize1D
    {"TextureSize2D", kPhraseNone, nullptr},  // 249 EOpTextureSize2D
    {"TextureSize3D", kPhraseNone, nullptr},  // 250 EOpTextureSize3D
    {"TextureSizeCube", kPhraseNone, nullptr},  // 251 EOpTextureSizeCube
    {"TextureSize2DRect", kPhraseNone, nullptr},  // 252 EOpTextureSize2DRect
    {"TextureSize1DArray", kPhraseNone, nullptr},  // 253 EOpTextureSize1DArray
    {"TextureSize2DArray", kPhraseNone, nullptr},  // 254 EOpTextureSize2DArray
    {"TextureSizeRenderbuffer", kPhraseNone, nullptr},  // 255 EOpTextureSizeRenderbuffer
    {"TextureSize2DMS", kPhraseNone, nullptr},  // 256 EOpTextureSize2DMS
    {"TextureSize2DMSArray", kPhraseNone, nullptr},  // 257 EOpTextureSize2DMSArray
    {nullptr, kPhraseNone, nullptr},  // 258 EOpTexture1DArrayGrad
    {nullptr, kPhraseNone, nullptr},  // 259 EOpTexture2DArrayGrad
    {nullptr, kPhraseNone, nullptr},  // 260 EOpShadow1DArrayGrad
    {nullptr, kPhraseNone, nullptr},  // 261 EOpShadow2DArrayGrad
    {"Texture1DOffset", kPhraseNone, nullptr},  // 262 EOpTexture1DOffset
    {"Texture1DProjOffset", kPhraseNone, nullptr},  // 263 EOpTexture1DProjOffset
    {"Texture1DLodOffset", kPhraseNone, nullptr},  // 264 EOpTexture1DLodOffset
    {"Texture1DProjLodOffset", kPhraseNone, nullptr},  // 265 EOpTexture1DProjLodOffset
    {"Texture2DOffset", kPhraseNone, nullptr},  // 266 EOpTexture2DOffset
    {"Texture2DProjOffset", kPhraseNone, nullptr},  // 267 EOpTexture2DProjOffset
    {"Texture2DLodOffset", kPhraseNone, nullptr},  // 268 EOpTexture2DLodOffset
    {"Texture2DProjLodOffset", kPhraseNone, nullptr},  // 269 EOpTexture2DProjLodOffset
    {"Texture3DOffset", kPhraseNone, nullptr},  // 270 EOpTexture3DOffset
    {"Texture3DProjOffset", kPhraseNone, nullptr},  // 271 EOpTexture3DProjOffset
    {"Texture3DLodOffset", kPhraseNone, nullptr},  // 272 EOpTexture3DLodOffset
    {"Texture3DProjLodOffset", kPhraseNone, nullptr},  // 273 EOpTexture3DProjLodOffset
    {"Texture2DRectOffset", kPhraseNone, nullptr},  // 274 EOpTexture2DRectOffset
    {"Texture2DRectProjOffset", kPhraseNone, nullptr},  // 275 EOpTexture2DRectProjOffset
    {"Texture1DArrayOffset", kPhraseNone, nullptr},  // 276 EOpTexture1DArrayOffset
    {"Texture2DArrayOffset", kPhraseNone, nullptr},  // 277 EOpTexture2DArrayOffset
    {"Texture1DArrayLodOffset", kPhraseNone, nullptr},  // 278 EOpTexture1DArrayLodOffset
    {"Texture2DArrayLodOffset", kPhraseNone, nullptr},  // 279 EOpTexture2DArrayLodOffset
    {"Shadow1DOffset", kPhraseNone, nullptr},  // 280 EOpShadow1DOffset
    {"Shadow2DOffset", kPhraseNone, nullptr},  // 281 EOpShadow2DOffset
    {"Shadow1DProjOffset", kPhraseNone, nullptr},  // 282 EOpShadow1DProjOffset
    {"Shadow2DProjOffset", kPhraseNone, nullptr},  // 283 EOpShadow2DProjOffset
    {"Shadow1DLodOffset", kPhraseNone, nullptr},  // 284 EOpShadow1DLodOffset
    {"Shadow2DLodOffset", kPhraseNone, nullptr},  // 285 EOpShadow2DLodOffset
    {"Shadow1DProjLodOffset", kPhraseNone, nullptr},  // 286 EOpShadow1DProjLodOffset
    {"Shadow2DProjLodOffset", kPhraseNone, nullptr},  // 287 EOpShadow2DProjLodOffset
    {"Shadow2DRectOffset", kPhraseNone, nullptr},  // 288 EOpShadow2DRectOffset
    {"Shadow2DRectProjOffset", kPhraseNone, nullptr},  // 289 EOpShadow2DRectProjOffset
    {"Shadow1DArrayOffset", kPhraseNone, nullptr},  // 290 EOpShadow1DArrayOffset
    {"Shadow1DArrayLodOffset", kPhraseNone, nullptr},  // 291 EOpShadow1DArrayLodOffset
    {"Shadow2DArrayOffset", kPhraseNone, nullptr},  // 292 EOpShadow2DArrayOffset
    {"Shadow1DGradOffset", kPhraseNone, nullptr},  // 293 EOpShadow1DGradOffset
    {"Shadow1DProjGradOffset", kPhraseNone, nullptr},  // 294 EOpShadow1DProjGradOffset
    {"Shadow1DArrayGradOffset", kPhraseNone, nullptr},  // 295 EOpShadow1DArrayGradOffset
    {"Shadow2DGradOffset", kPhraseNone, nullptr},  // 296 EOpShadow2DGradOffset
    {"Shadow2DProjGradOffset", kPhraseNone, nullptr},  // 297 EOpShadow2DProjGradOffset
    {"Shadow2DArrayGradOffset", kPhraseNone, nullptr},  // 298 EOpShadow2DArrayGradOffset
    {"Shadow2DRectGradOffset", kPhraseNone, nullptr},  // 299 EOpShadow2DRectGradOffset
    {"Shadow2DRectProjGradOffset", kPhraseNone, nullptr},  // 300 EOpShadow2DRectProjGradOffset
    {"Texture1Ddxdy", kPhraseNone, nullptr},  // 301 EOpTexture1Ddxdy
    {"Texture1DProjdxdy", kPhraseNone, nullptr},  // 302 EOpTexture1DProjdxdy
    {"Texture2Ddxdy", kPhraseNone, nullptr},  // 303 EOpTexture2Ddxdy
    {"Texture2DProjdxdy", kPhraseNone, nullptr},  // 304 EOpTexture2DProjdxdy
    {"Texture3Ddxdy", kPhraseNone, nullptr},  // 305 EOpTexture3Ddxdy
    {"Texture3DProjdxdy", kPhraseNone, nullptr},  // 306 EOpTexture3DProjdxdy
    {"TextureCubedxdy", kPhraseNone, nullptr},  // 307 EOpTextureCubedxdy
    {"Texture1DGradOffset", kPhraseNone, nullptr},  // 308 EOpTexture1DGradOffset
    {"Texture1DProjGradOffset", kPhraseNone, nullptr},  // 309 EOpTexture1DProjGradOffset
    {"Texture1DArrayGradOffset", kPhraseNone, nullptr},  // 310 EOpTexture1DArrayGradOffset
    {"Texture2DGradOffset", kPhraseNone, nullptr},  // 311 EOpTexture2DGradOffset
    {"Texture2DProjGradOffset", kPhraseNone, nullptr},  // 312 EOpTexture2DProjGradOffset
    {"Texture2DArrayGradOffset", kPhraseNone, nullptr},  // 313 EOpTexture2DArrayGradOffset
    {"Texture3DGradOffset", kPhraseNone, nullptr},  // 314 EOpTexture3DGradOffset
    {"Texture3DProjGradOffset", kPhraseNone, nullptr},  // 315 EOpTexture3DProjGradOffset
    {"Texture2DRectGradOffset", kPhraseNone, nullptr},  // 316 EOpTexture2DRectGradOffset
    {"Texture2DRectProjGradOffset", kPhraseNone, nullptr},  // 317 EOpTexture2DRectProjGradOffset
    {"Shadow1Ddxdy", kPhraseNone, nullptr},  // 318 EOpShadow1Ddxdy
    {"Shadow1DProjdxdy", kPhraseNone, nullptr},  // 319 EOpShadow1DProjdxdy
    {"Shadow2Ddxdy", kPhraseNone, nullptr},  // 320 EOpShadow2Ddxdy
    {"Shadow2DProjdxdy", kPhraseNone, nullptr},  // 321 EOpShadow2DProjdxdy
    {nullptr, kPhraseNone, nullptr},  // 322 EOpTexture2DRect
    {"Texture2DRectProj", kPhraseNone, nullptr},  // 323 EOpTexture2DRectProj
    {"Shadow2DRect", kPhraseNone, nullptr},  // 324 EOpShadow2DRect
    {"Shadow2DRectProj", kPhraseNone, nullptr},  // 325 EOpShadow2DRectProj
    {nullptr, kPhraseNone, nullptr},  // 326 EOpTexture2DRectdxdy
    {"Texture2DRectProjdxdy", kPhraseNone, nullptr},  // 327 EOpTexture2DRectProjdxdy
    {"Shadow2DRectdxdy", kPhraseNone, nullptr},  // 328 EOpShadow2DRectdxdy
    {"Shadow2DRectProjdxdy", kPhraseNone, nullptr},  // 329 EOpShadow2DRectProjdxdy
    {"TextureSize", kPhraseNone, nullptr},  // 330 EOpTextureSize
    {"Texture", kPhraseNone, nullptr},  // 331 EOpTexture
    {"TextureProj", kPhraseNone, nullptr},  // 332 EOpTextureProj
    {"TextureLod", kPhraseNone, nullptr},  // 333 EOpTextureLod
    {"TextureOffset", kPhraseNone, nullptr},  // 334 EOpTextureOffset
    {"TexelFetch", kPhraseNone, nullptr},  // 335 EOpTexelFetch
    {"TexelFetchOffset", kPhraseNone, nullptr},  // 336 EOpTexelFetchOffset
    {"TextureProjOffset", kPhraseNone, nullptr},  // 337 EOpTextureProjOffset
    {"TextureLodOffset", kPhraseNone, nullptr},  // 338 EOpTextureLodOffset
    {"TextureProjLod", kPhraseNone, nullptr},  // 339 EOpTextureProjLod
    {"TextureProjLodOffset", kPhraseNone, nullptr},  // 340 EOpTextureProjLodOffset
    {"TextureGrad", kPhraseNone, nullptr},  // 341 EOpTextureGrad
    {"TextureGradOffset", kPhraseNone, nullptr},  // 342 EOpTextureGradOffset
    {"TextureProjGrad", kPhraseNone, nullptr},  // 343 EOpTextureProjGrad
    {"TextureProjGradOffset", kPhraseNone, nullptr},  // 344 EOpTextureProjGradOffset
    {nullptr, kPhraseNone, nullptr},  // 345 EOpTextureCubeArray
    {nullptr, kPhraseNone, nullptr},  // 346 EOpTextureCubeArrayLod
    {nullptr, kPhraseNone, nullptr},  // 347 EOpShadowCubeArray
    {"Noise1", kPhraseNone, nullptr},  // 348 EOpNoise1
    {"Noise2", kPhraseNone, nullptr},  // 349 EOpNoise2
    {"Noise3", kPhraseNone, nullptr},  // 350 EOpNoise3
    {"Noise4", kPhraseNone, nullptr},  // 351 EOpNoise4
    {"EmitVertex", kPhraseNone, nullptr},  // 352 EOpEmitVertex
    {"EndPrimitive", kPhraseNone, nullptr},  // 353 EOpEndPrimitive
    {"uaddc", kPhraseNone, nullptr},  // 354 EOpUaddc
    {"usubb", kPhraseNone, nullptr},  // 355 EOpUsubb
    {nullptr, kPhraseUnary, "bufferSize"},  // 356 EOpBufferSize
    {"imageLoad", kPhraseNone, nullptr},  // 357 EOpImageLoad
    {"imageStore", kPhraseNone, nullptr},  // 358 EOpImageStore
    {"imageAtomicAdd", kPhraseNone, nullptr},  // 359 EOpImageAtomicAdd
    {"imageAtomicSub", kPhraseNone, nullptr},  // 360 EOpImageAtomicSub
    {"imageAtomicMin", kPhraseNone, nullptr},  // 361 EOpImageAtomicMin
    {"imageAtomicMax", kPhraseNone, nullptr},  // 362 EOpImageAtomicMax
    {"imageAtomicIncWrap", kPhraseNone, nullptr},  // 363 EOpImageAtomicIncWrap
    {"imageAtomicDecWrap", kPhraseNone, nullptr},  // 364 EOpImageAtomicDecWrap
    {"imageAtomicAnd", kPhraseNone, nullptr},  // 365 EOpImageAtomicAnd
    {"imageAtomicOr", kPhraseNone, nullptr},  // 366 EOpImageAtomicOr
    {"imageAtomicXor", kPhraseNone, nullptr},  // 367 EOpImageAtomicXor
    {"imageAtomicExchange", kPhraseNone, nullptr},  // 368 EOpImageAtomicExchange
    {"imageAtomicCompSwap", kPhraseNone, nullptr},  // 369 EOpImageAtomicCompSwap
    {"memoryBarrier", kPhraseNone, nullptr},  // 370 EOpMemoryBarrier
    {"ArrayLength", kPhraseNone, nullptr},  // 371 EOpArrayLength
    {"ColLength", kPhraseNone, nullptr},  // 372 EOpColLength
    {nullptr, kPhraseNone, nullptr},  // 373 EOpF32ToF16
    {nullptr, kPhraseNone, nullptr},  // 374 EOpF16ToF32
    {nullptr, kPhraseUnary, "globalread"},  // 375 EOpGlobalread
    {"globalwrite", kPhraseNone, nullptr},  // 376 EOpGlobalwrite
    {nullptr, kPhraseNone, nullptr},  // 377 EOpCountbits
    {nullptr, kPhraseNone, nullptr},  // 378 EOpFirstbitLo
    {nullptr, kPhraseNone, nullptr},  // 379 EOpFirstbitHi
    {nullptr, kPhraseNone, nullptr},  // 380 EOpFirstbitShi
    {nullptr, kPhraseNone, nullptr},  // 381 EOpUbfe
    {nullptr, kPhraseNone, nullptr},  // 382 EOpIbfe
    {nullptr, kPhraseNone, nullptr},  // 383 EOpBfi
    {nullptr, kPhraseNone, nullptr},  // 384 EOpBfrev
    {nullptr, kPhraseNone, nullptr},  // 385 EOpSwapc
    {nullptr, kPhraseNone, nullptr},  // 386 EOpBitAlignInt
    {nullptr, kPhraseNone, nullptr},  // 387 EOpByteAlignInt
    {nullptr, kPhraseNone, nullptr},  // 388 EOpFloatToUint4
    {nullptr, kPhraseNone, nullptr},  // 389 EOpLerpUint
    {nullptr, kPhraseNone, nullptr},  // 390 EOpSad
    {nullptr, kPhraseNone, nullptr},  // 391 EOpSadHi
    {nullptr, kPhraseNone, nullptr},  // 392 EOpSad4
    {nullptr, kPhraseNone, nullptr},  // 393 EOpUByte0Flt
    {nullptr, kPhraseNone, nullptr},  // 394 EOpUByte1Flt
    {nullptr, kPhraseNone, nullptr},  // 395 EOpUByte2Flt
    {nullptr, kPhraseNone, nullptr},  // 396 EOpUByte3Flt
    {"barrier", kPhraseNone, nullptr},  // 397 EOpBarrier
    {"textureQueryLOD", kPhraseNone, nullptr},  // 398 EOpTextureQueryLOD
    {nullptr, kPhraseNone, nullptr},  // 399 EOpFma
    {nullptr, kPhraseNone, nullptr},  // 400 EOpFrexp
    {nullptr, kPhraseNone, nullptr},  // 401 EOpLdexp
    {nullptr, kPhraseNone, nullptr},  // 402 EOpBitfieldExtract
    {nullptr, kPhraseNone, nullptr},  // 403 EOpBitfieldInsert
    {nullptr, kPhraseNone, nullptr},  // 404 EOpFloatBitsToInt
    {nullptr, kPhraseNone, nullptr},  // 405 EOpIntBitsToFloat
    {nullptr, kPhraseNone, nullptr},  // 406 EOpPackUnorm2x16
    {nullptr, kPhraseNone, nullptr},  // 407 EOpPackUnorm4x8
    {nullptr, kPhraseNone, nullptr},  // 408 EOpPackSnorm4x8
    {nullptr, kPhraseNone, nullptr},  // 409 EOpUnpackUnorm2x16
    {nullptr, kPhraseNone, nullptr},  // 410 EOpUnpackUnorm4x8
    {nullptr, kPhraseNone, nullptr},  // 411 EOpUnpackSnorm4x8
    {nullptr, kPhraseNone, nullptr},  // 412 EOpImulExtended
    {nullptr, kPhraseNone, nullptr},  // 413 EOpUmulExtended
    {nullptr, kPhraseNone, nullptr},  // 414 EOpFindMSB
    {"textureGatherOffsets", kPhraseNone, nullptr},  // 415 EOpTextureGatherOffsets
    {nullptr, kPhraseNone, nullptr},  // 416 EOpInterpolateAtCentroid
    {nullptr, kPhraseNone, nullptr},  // 417 EOpInterpolateAtSample
    {nullptr, kPhraseNone, nullptr},  // 418 EOpInterpolateAtOffset
    {nullptr, kPhraseUnary, "atomicCounterIncrement"},  // 419 EOpAtomicCounterIncrement
    {nullptr, kPhraseUnary, "atomicCounterDecrement"},  // 420 EOpAtomicCounterDecrement
    {nullptr, kPhraseUnary, "atomicCounter"},  // 421 EOpAtomicCounter
    {"textureQueryLod", kPhraseNone, nullptr},  // 422 EOpTextureQueryLod
    {nullptr, kPhraseUnary, "input_dcl"},  // 423 EOpInput_dcl
    {nullptr, kPhraseUnary, "output_dcl"},  // 424 EOpOutput_dcl
    {nullptr, kPhraseNone, nullptr},  // 425 EOpSparseTexture
    {nullptr, kPhraseNone, nullptr},  // 426 EOpSparseTextureProj
    {nullptr, kPhraseNone, nullptr},  // 427 EOpSparseTextureLod
    {nullptr, kPhraseNone, nullptr},  // 428 EOpSparseTextureOffset
    {nullptr, kPhraseNone, nullptr},  // 429 EOpSparseTextureProjOffset
    {nullptr, kPhraseNone, nullptr},  // 430 EOpSparseTextureLodOffset
    {nullptr, kPhraseNone, nullptr},  // 431 EOpSparseTextureProjLod
    {nullptr, kPhraseNone, nullptr},  // 432 EOpSparseTextureProjLodOffset
    {nullptr, kPhraseNone, nullptr},  // 433 EOpSparseTextureGrad
    {nullptr, kPhraseNone, nullptr},  // 434 EOpSparseTextureGradOffset
    {nullptr, kPhraseNone, nullptr},  // 435 EOpSparseTextureProjGrad
    {nullptr, kPhraseNone, nullptr},  // 436 EOpSparseTextureProjGradOffset
    {nullptr, kPhraseUnary, "packHalf2x16"},  // 437 EOpPackHalf2x16
    {nullptr, kPhraseUnary, "unpackHalf2x16"},  // 438 EOpUnpackHalf2x16
    {nullptr, kPhraseNone, nullptr},  // 439 EOpInitializerList
    {nullptr, kPhraseUnary, "packSnorm2x16"},  // 440 EOpPackSnorm2x16
    {nullptr, kPhraseUnary, "unpackSnorm2x16"},  // 441 EOpUnpackSnorm2x16
}};

// Common lookup behind the three public functions, kept in the unnamed namespace so that
// OperatorRow does not leak out of this source file. It returns a pointer into the constant table,
// or null for a code outside it. The pointer form makes that failure expressible without a dummy
// row, and no row is copied. The entry lives as long as the program, so callers neither free it
// nor worry about its lifetime, but each of them has to test for null before reading a column.
const OperatorRow* Row(int op) {
  // Operator nodes store their code as a plain integer that is not checked when set, so the range
  // is tested here, before the table is touched. Valid codes run from 0 to kOperatorCount - 1.
  // With the 442 rows listed above as the count, 441 is the last code that finds a row, while 442
  // and -1 both give null. The upper test uses >= because the count itself is already one past the
  // last row.
  if (op < 0 || op >= kOperatorCount) return nullptr;
  // The cast matches the unsigned index type of std::array and is valid only after the check
  // above: a negative code such as -1 would turn into a huge index. The array's operator[] does no
  // range check that callers could rely on, so removing or moving the test would allow a read
  // outside the table.
  return &kOperators[static_cast<size_t>(op)];
}

}  // namespace

// Text for an operator that appears as an aggregate node, that is, one with a list of children.
// This function ignores the phrase kind, so it also answers for operators that have a unary or
// binary phrase: code 36 gives "Sub" here, although its phrase "subtract" comes from
// BinaryOperatorPhrase. The result points to a string literal, which stays valid for the whole run
// and must not be modified or freed.
const char* AggregateOperatorWord(int op) {
  // For code 2 this finds the row with "Function Call: "; for a code outside the table it is null.
  // The lookup is kept in a local because the next line needs it twice, once for the test and once
  // for the column.
  const OperatorRow* row = Row(op);
  // Null has two sources that the caller cannot tell apart: a code outside the table, and a valid
  // row without an aggregate word. Code 79 is of the second sort: its row exists, but its first
  // column is null. Callers therefore need one null check before printing, and should not read
  // null as proof that the code is invalid.
  return row == nullptr ? nullptr : row->aggregateWord;
}

// Phrase for an operator with one operand, for instance "Convert int to bool" for code 15. The
// answer depends on the row's kind and not only on whether a phrase exists, so passing a binary
// operator gives null and not a misleading text: code 35 has the phrase "add", yet this function
// returns null for it. Several codes can share a phrase, as 8 and 9 do with "Negate conditional".
const char* UnaryOperatorPhrase(int op) {
  // Unary rows are scattered from code 7 up to code 441, with binary and phraseless rows between
  // them. A comparison of code ranges could not replace the lookup: 63 is binary, 64 has no phrase
  // and 65 is unary. The kind column is what decides.
  const OperatorRow* row = Row(op);
  // The condition groups as (row found && kind is unary) before the ?: applies. The order inside
  // it matters: && stops at a null row, so phraseKind is never read through a null pointer. Traced
  // with code 7, the row is found, its kind is kPhraseUnary, and the result is "Negate value".
  // With code 80 the row is found but its kind is kPhraseNone, so the result is null. With code -1
  // the first test already fails, and the result is null too.
  return row != nullptr && row->phraseKind == kPhraseUnary ? row->phrase : nullptr;
}

// Phrase for an operator with two operands, the counterpart of UnaryOperatorPhrase; for a given
// code at most one of the two returns a text. The assignment rows, 184 to 198, word their phrase
// by child position, as in "move second child to first child". That wording fits output in which
// the target of the assignment is the first child, so a change in the order in which children are
// printed would make these texts wrong.
const char* BinaryOperatorPhrase(int op) {
  // The binary rows lie between codes 35 and 198, but that span also contains unary rows such as
  // 65 and rows without a phrase such as 46, so the row itself must be consulted. An operator that
  // gains a binary phrase needs only its table entry changed; this function stays as it is.
  const OperatorRow* row = Row(op);
  // Same grouping and same null protection as in the unary function, with the other kind. Code 93
  // gives "mod", while its aggregate word is "Mod": the two columns may differ in case or wording,
  // so one cannot stand in for the other. Code 46 gives null, because its row has the word
  // "VectorEqual" but no phrase; such an operator has text only in its aggregate form.
  return row != nullptr && row->phraseKind == kPhraseBinary ? row->phrase : nullptr;
}

}  // namespace orv::glsl
