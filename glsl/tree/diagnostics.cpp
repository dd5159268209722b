/*
 * Turns a numeric message id into the text and severity that the GLSL compiler reports. A constant
 * table holds one row per id, and a compile-time check ties each row's position to its id, so
 * FindDiagnostic can look a row up by plain indexing. The formatting functions go through that
 * lookup, put a header with severity word and id in front, and fill the row's placeholders from
 * the caller's strings. The severity queries use the same lookup and reduce a row to the class a
 * caller acts on. An id outside the table raises no error: it yields a null row, an empty string
 * or the lowest class. Nothing here is mutable, so calls may come in any order.
 */
#include "glsl/tree/diagnostics.h"

#include <array>
#include <string_view>

namespace orv::glsl {

namespace {

// Index equals id.
constexpr std::array<DiagnosticRecord, kDiagnosticCount> kCatalogue = {{
    {0, 1, 2, 0, "Vertex attribute can't have qualifier!\n"},
    {1, 1, 2, 0, "Apply flat or smooth on variants which are not colors. Built-ins can not be flat!\n"},
    {2, 1, 2, 0, "Invalid built-in variant is used, Geometry shader built-in outside of Geometry shader\n"},
    {3, 1, 2, 0, "Extension: 'bindable uniform' isn't supported, 'bindable uniform' is forbidden for this shader\n"},
    {4, 1, 2, 0, "Extension error: usage incorrect Samplers cannot be declared as bindable in a shader\n"},
    {5, 1, 2, 0, "Extension: 'uniform block' isn't supported, uniform block is forbidden for this shader\n"},
    {6, 1, 2, 0, "Extension error: usage incorrect Sampler can be not in uniform block\n"},
    {7, 1, 2, 0, "Invalid built-in variant is used Position only valid in Vertex or Geometry shader\n"},
    {8, 1, 2, 0, "Invalid built-in variant is used ClipVertex/ClipDistance only valid in Vertex or Geometry shader\n"},
    {9, 1, 2, 0, "Upsupported feature gl_ClipVertex is not yet supported\n"},
    {10, 1, 2, 0, "Invalid built-in variant is used Layer only valid in Geometry shader\n"},
    {11, 1, 2, 0, "Invalid built-in variant is used gl_PrimitiveID only valid for Geometry Shader output or Fragment Shader input\n"},
    {12, 1, 2, 0, "Unexpected qualifier.\n"},
    {13, 1, 2, 0, "Invalid usage: try to modify uniforms You can initialize but not modify uniforms\n"},
    {14, 1, 2, 0, "Invalid usage: try to [] on scalar or arrays which doesn't support indirect index unexpected operator for indirect index\n"},
    {15, 1, 2, 0, "Extension: 'sm5' isn't supported=> sampler array isn't support indirect index Sampler array indexes must be integral constant expressions\n"},
    {16, 1, 2, 0, "Extension: 'sm5' isn't supported=> sampler array isn't support indirect index indirection on samplers not supported either directly or indirectly through indirection on structure contained those samplers\n"},
    {17, 1, 2, 0, "Internal error unexpected operator\n"},
    {18, 1, 2, 0, "Built-in function isn't supported, because D_TO_F operation is not supported on this asic\n"},
    {19, 1, 2, 0, "Built-in function parameter type check fail F32ToF16 requires source operand to be float\n"},
    {20, 1, 2, 0, "Built-in function parameter type check fail F16ToF32 requires source operand to be int\n"},
    {21, 1, 2, 0, "Built-in function parameter type check fail param should be int type.(GlobalRead, GlobalWrite)\n"},
    {22, 1, 2, 0, "Built-in function isn't supported, because floatToUint4 is not supported in this asic\n"},
    {23, 1, 2, 0, "Built-in function isn't supported, because uByte0Flt is not supported in this asic\n"},
    {24, 1, 2, 0, "Built-in function isn't supported, because uByte1Flt is not supported in this asic\n"},
    {25, 1, 2, 0, "Built-in function isn't supported, because uByte2Flt is not supported in this asic\n"},
    {26, 1, 2, 0, "Built-in function isn't supported, because uByte3Flt is not supported in this asic\n"},
    {27, 1, 2, 0, "Internal error: deprecated operations only supposed to be used in pack/unpack\n"},
    {28, 1, 2, 0, "Internal error Bad comparison operator\n"},
    {29, 1, 2, 0, "Extension error: parameter incorrect vertexFetchZEVX is incorrectly used.\n"},
    {30, 1, 2, 0, "Built-in function parameter type check fail: offset must be a constant/literal in texture functions Offset should be a constant expression\n"},
    {31, 1, 2, 0, "Built-in function parameter type check fail: In texture4/texture4cube/textureGather fucntion, the 'comp' parameter should be integral constant.\n"},
    {32, 1, 2, 0, "Internal error: deprecated operations unsupported function(EOpTextureCK)\n"},
    {33, 1, 2, 0, "Built-in function isn't supported, unsupported operator uaddc\n"},
    {34, 1, 2, 0, "Built-in function isn't supported, unsupported operator usubb\n"},
    {35, 1, 2, 0, "'bitAlignInt' is not supported in this asic\n"},
    {36, 1, 2, 0, "'byteAlignInt' is not supported in this asic\n"},
    {37, 1, 2, 0, "'lerpUint' is not supported in this asic\n"},
    {38, 1, 2, 0, "'sad' is not supported in this asic\n"},
    {39, 1, 2, 0, "'sadHi' is not supported in this asic\n"},
    {40, 1, 2, 0, "'sad4' is not supported in this asic\n"},
    {41, 1, 2, 0, "The parameter of switch must be scalar(float or int) the expression followed SWITCH must be a 32-bit register component or immediate quantity\n"},
    {42, 1, 2, 0, "Internal error unsupported texture fetch\n"},
    {43, 1, 2, 0, "Built-in function parameter type check fail sampler1DShadow/sampler2DShadow/samplerCubeShadow/sampler2DRectShadow can only be used by depth texture\n"},
    {44, 1, 2, 0, "Built-in function parameter type check fail, mask must be a constant/literal in UAV function, mask should be a constant expression(UAV)\n"},
    {45, 1, 2, 0, "Built-in function parameter type check fail, data param should be int type\n"},
    {46, 1, 2, 0, "Built-in function parameter type check fail, index param should be int type\n"},
    {47, 1, 2, 0, "Invalid usage: bitwise operation type check fail The left and right operand of the bitwise operation must be of the same type\n"},
    {48, 1, 2, 0, "Invalid usage: bitwise operation type check fail The left and right operand of the bitwise operation must be of type signed or unsigned integer\n"},
    {49, 1, 2, 0, "Too many bindable uniforms/uniform blocks are used\n"},
    {50, 1, 2, 0, "Invalid usage:  For arrays only operator equal and not equal are allowed\n"},
    {51, 1, 2, 0, "Internal error: can't apply scalar operation on matrix matrix destinations cannot hold scalar operation results\n"},
    {52, 1, 2, 0, "Internal error The operation is not supported on this asic\n"},
    {53, 1, 2, 0, "Built-in function parameter type check fail An operation which requires matrix parameters is used for non matrix type!\n"},
    {54, 1, 2, 0, "Not enough argument to do initialize Only 1-float, n-vector, and n^2 floats matrix constructors are supported\n"},
    {55, 1, 3, 2, "'%s' is deprecated since GLSL1.3, we suggest to use '%s'\n"},
    {56, 1, 2, 0, "'vertexFetchZEV' is incorrectly used\n"},
    {57, 1, 2, 0, "'getPatchVertexAttribZEV' is not supported in this asic\n"},
    {58, 1, 2, 0, "Second params should be vertex outputs\n"},
    {59, 0, 2, 0, "Unexpected symbol\n"},
    {60, 0, 2, 1, "Unknown char '%s'\n"},
    {61, 0, 2, 1, "Required extension isn't found, extension '%s' is not supported\n"},
    {62, 0, 1, 1, "enable/warn/disable extension isn't found, extension '%s' is not supported\n"},
    {63, 0, 1, 0, "Unexpected tokens following #else preprocessor directive - expected a newline\n"},
    {64, 0, 1, 0, "Unexpected tokens following the preprocessor directive - expected a newline(#if )\n"},
    {65, 0, 1, 0, "Unexpected tokens following #ifdef preprocessor directive - expected a newline\n"},
    {66, 0, 2, 0, "Syntax error #if mismatch\n"},
    {67, 0, 2, 0, "Syntax error no valid name following #define\n"},
    {68, 0, 2, 0, "Syntax error invalid argument list following #define\n"},
    {69, 0, 2, 0, "Syntax error unexpected tokens following #undef\n"},
    {70, 0, 2, 0, "Syntax error invalid #else nest #else after #else\n"},
    {71, 0, 2, 0, "Syntax error incorrect preprocessor directive\n"},
    {72, 0, 2, 0, "Syntax error max #if nesting depth exceeded\n"},
    {73, 0, 2, 0, "Syntax error unexpected tokens following #ifdef or #ifndef\n"},
    {74, 0, 2, 0, "Syntax error unexpected tokens following #line\n"},
    {75, 0, 2, 0, "Syntax error unexpected tokens following #pragma\n"},
    {76, 0, 2, 0, "Syntax error unexpected tokens following #version\n"},
    {77, 0, 2, 0, "Syntax error unexpected tokens following #extension\n"},
    {78, 0, 2, 0, "Syntax error #else mismatch\n"},
    {79, 0, 2, 0, "Syntax error #elif mismatch\n"},
    {80, 0, 2, 0, "Syntax error #endif mismatch\n"},
    {81, 0, 2, 0, "Invalid #xxx invalid Directive\n"},
    {82, 0, 2, 0, "Syntax error invalid float value ERROR___FP_CONST_OVERFLOW\n"},
    {83, 0, 2, 0, "Syntax error ERROR___FP_CONST_TOO_LONG\n"},
    {84, 0, 2, 0, "Syntax error ERROR___ERROR_IN_EXPONENT\n"},
    {85, 0, 2, 0, "Syntax error ERROR___HEX_CONST_OVERFLOW\n"},
    {86, 0, 2, 0, "Syntax error ERROR___ERROR_IN_HEX_CONSTANT\n"},
    {87, 0, 2, 0, "Syntax error ERROR___OCT_CONST_OVERFLOW\n"},
    {88, 0, 2, 0, "Syntax error ERROR___INTEGER_CONST_OVERFLOW\n"},
    {89, 0, 2, 0, "Syntax error ERROR___EOF_IN_COMMENT\n"},
    {90, 0, 2, 0, "Syntax error ERROR___CPP_EOL_IN_STRING\n"},
    {91, 0, 2, 0, "Syntax error # isn't in the begin of a new line preprocessor command must not be preceded by any other statement in that line\n"},
    {92, 0, 2, 0, "Syntax error #endif missing!! Compilation stopped\n"},
    {93, 0, 2, 0, "Internal error GetAtomString(atable, fSymb->name)\n"},
    {94, 2, 2, 1, "Function %s is defined twice\n"},
    {95, 2, 2, 1, "Function %s is not implemented\n"},
    {96, 2, 2, 1, "Function %s is called recursively\n"},
    {97, 2, 2, 0, "There is no main in the program\n"},
    {98, 0, 2, 1, "*** Hash failed with more than %s collisions. Must increase hash table size. ***\n"},
    {99, 0, 2, 3, "*** New string '%s', hash=%s, delta=%s\n"},
    {100, 0, 2, 3, "*** Collides on try %s at hash entry %s with '%s'\n"},
    {101, 0, 2, 1, "Macro redefined %s\n"},
    {102, 0, 2, 1, "#error %s\n"},
    {103, 0, 2, 0, "Unable to re-allocate required memory\n"},
    {104, 0, 2, 0, "#pragma directive must end with a newline\n"},
    {105, 0, 2, 0, "#version must occur before any other statement in the program\n"},
    {106, 0, 2, 0, "Version number not supported by GL2\n"},
    {107, 0, 2, 0, "Extension name not specified\n"},
    {108, 0, 2, 0, "':' missing after extension name\n"},
    {109, 0, 2, 0, "Behavior for extension not specified\n"},
    {110, 0, 2, 1, "Invalid Directive %s\n"},
    {111, 0, 2, 1, "EOF in Macro %s\n"},
    {112, 0, 2, 1, "Too few args in Macro %s\n"},
    {113, 0, 2, 1, "Too many args in Macro %s\n"},
    {114, 0, 2, 0, "Optimize pragma syntax is incorrect\n"},
    {115, 0, 2, 0, "'(' expected after 'optimize' keyword\n"},
    {116, 0, 2, 0, "'on' or 'off' expected after '(' for 'optimize' pragma\n"},
    {117, 0, 2, 0, "')' expected to end 'optimize' pragma\n"},
    {118, 0, 2, 0, "debug pragma syntax is incorrect\n"},
    {119, 0, 2, 0, "'(' expected after 'debug' keyword\n"},
    {120, 0, 2, 0, "'on' or 'off; expected after '(' for 'debug' pragma\n"},
    {121, 0, 2, 0, "')' expected to end 'debug' pragma\n"},
    {122, 0, 2, 0, "STDGL pragma syntax is incorrect\n"},
    {123, 0, 2, 0, "'(' expected after 'STDGL' keyword\n"},
    {124, 0, 2, 0, "'(' expected after 'invariant' keyword\n"},
    {125, 0, 2, 0, "'all' expected after 'invariant' keyword\n"},
    {126, 0, 2, 0, "')' expected to end 'invariant' pragma\n"},
    {127, 0, 2, 1, "Behavior '%s' is not supported\n"},
    {128, 0, 2, 0, "Extension 'all' cannot have 'require' or 'enable' behavior\n"},
    {129, 0, 2, 1, "Invalid Octal number: %s\n"},
    {130, 0, 2, 0, "Null shader source string\n"},
    {131, 0, 2, 1, "Syntax error: pre-mature EOF %s\n"},
    {132, 0, 2, 2, "Syntax error: '%s' %s\n"},
    {133, 0, 2, 1, "Reserved word: %s\n"},
    {134, 0, 2, 0, "Cannot tessellate different primitive type in one single shader\n"},
    {135, 0, 2, 0, "End of shader found before end of comment.\n"},
    {136, 0, 2, 1, "Not supported in pack/unpack shaders %s\n"},
    {137, 0, 2, 1, "'%s' supported in vertex shaders only\n"},
    {138, 0, 2, 1, "'%s' supported in geometry shaders only\n"},
    {139, 0, 2, 1, "'%s' supported in fragment shaders only\n"},
    {140, 0, 2, 1, "'%s' supported in pack shaders only\n"},
    {141, 0, 2, 1, "'%s' supported in unpack shaders only\n"},
    {142, 0, 2, 1, "'%s' supported in pack/unpack shaders only\n"},
    {143, 0, 2, 1, "Undeclared identifier %s\n"},
    {144, 0, 2, 1, "Variable expected %s\n"},
    {145, 0, 2, 1, "Left of '[' is not of type array, matrix, or vector %s\n"},
    {146, 0, 2, 1, "'[' field selection out of range %s\n"},
    {147, 0, 2, 1, "'[' array index out of range %s\n"},
    {148, 0, 2, 0, "'[' array must be redeclared with a size before being indexed with a variable\n"},
    {149, 0, 2, 0, "Cannot apply dot operator to an array '.'\n"},
    {150, 0, 2, 0, "Non-scalar fields not implemented yet '.'\n"},
    {151, 0, 2, 0, "Internal error structure has no fields\n"},
    {152, 0, 2, 1, "No such field in structure %s\n"},
    {153, 0, 1, 1, "Field selection requires structure, vector, or matrix on left hand side %s\n"},
    {154, 0, 2, 1, "'%s' array must be declared with a size before using this method\n"},
    {155, 0, 2, 1, "Internal error wrong operand type built in unary operator function.  Type: %s\n"},
    {156, 0, 2, 0, "Error Constant value cannot be passed for 'out' or 'inout' parameters.\n"},
    {157, 0, 2, 0, "Methods are not supported\n"},
    {158, 0, 2, 0, "Error arrays used as function arguments must be declared with a size\n"},
    {159, 0, 2, 1, "Cannot construct this type %s\n"},
    {160, 0, 2, 2, "Cannot convert from '%s' to '%s'\n"},
    {161, 0, 2, 2, "Wrong operand type no operation '%s' exists that takes an operand of type %s (or there is no acceptable conversion)\n"},
    {162, 0, 2, 3, "Wrong operand types no operation '%s' exists that takes a left-hand operand of type '%s' and a right operand of type '%s' (or there is no acceptable conversion)\n"},
    {163, 0, 2, 1, "l-value of swizzle cannot have duplicate components %s\n"},
    {164, 0, 2, 1, "l-value required %s\n"},
    {165, 0, 2, 0, "Constant expression required\n"},
    {166, 0, 2, 1, "Integer expression required %s\n"},
    {167, 0, 2, 1, "Only allowed at global scope %s\n"},
    {168, 0, 2, 1, "Reserved built-in name %s\n"},
    {169, 0, 2, 0, "Array constructor needs one argument per array element constructor\n"},
    {170, 0, 2, 0, "Constructing from a non-dereferenced array constructor\n"},
    {171, 0, 2, 0, "Constructing matrix from matrix takes only one matrix argument constructor\n"},
    {172, 0, 2, 0, "Too many arguments constructor\n"},
    {173, 0, 2, 0, "Number of constructor parameters does not match the number of structure fields constructor\n"},
    {174, 0, 2, 0, "Not enough data provided for construction constructor\n"},
    {175, 0, 2, 0, "Constructor argument does not have a type constructor\n"},
    {176, 0, 2, 0, "Cannot convert a sampler constructor\n"},
    {177, 0, 2, 0, "Cannot convert a void constructor\n"},
    {178, 0, 2, 1, "Illegal use of type 'void' %s\n"},
    {179, 0, 2, 0, "Boolean expression expected\n"},
    {180, 0, 2, 2, "Sampler/image error: %s %s\n"},
    {181, 0, 2, 1, "Cannot be used with a structure %s\n"},
    {182, 0, 2, 1, "Samplers/images cannot be output parameters %s\n"},
    {183, 0, 2, 1, "INTERNAL ERROR finding symbol %s\n"},
    {184, 0, 2, 1, "INTERNAL ERROR inserting new symbol %s\n"},
    {185, 0, 2, 0, "Array size must be a constant integer expression\n"},
    {186, 0, 2, 0, "Array size must be a positive integer\n"},
    {187, 0, 2, 1, "Cannot declare arrays of this qualifier %s\n"},
    {188, 0, 2, 1, "Cannot declare arrays of arrays %s\n"},
    {189, 0, 2, 1, "Redeclaring non-array as array %s\n"},
    {190, 0, 2, 1, "Redeclaration of 2D array with size %s\n"},
    {191, 0, 2, 1, "Redeclaration of array with size %s\n"},
    {192, 0, 2, 1, "Redeclaration of array with a different type %s\n"},
    {193, 0, 2, 1, "Higher index value already used for the array %s\n"},
    {194, 0, 2, 1, "Redeclaration of array with different dimensionality (i.e. 1D, 2D, or 3D) %s\n"},
    {195, 0, 2, 0, "gl_MaxTextureCoords not defined\n"},
    {196, 0, 2, 0, "'[' gl_TexCoord can only have a max array size of up to gl_MaxTextureCoords\n"},
    {197, 0, 2, 1, "Variables with qualifier 'const' must be initialized %s\n"},
    {198, 0, 2, 1, "Redefinition error: %s\n"},
    {199, 0, 2, 1, "Qualifier not allowed on function parameter %s\n"},
    {200, 0, 2, 2, "Qualifier combination '%s' and '%s' not allowed\n"},
    {201, 0, 2, 2, "Requires extension support: %s (%s)\n"},
    {202, 0, 2, 1, "No matching overloaded function found %s\n"},
    {203, 0, 2, 1, "More than one matching overloaded function are found %s\n"},
    {204, 0, 2, 1, "Function name expected %s\n"},
    {205, 0, 2, 1, "Cannot initialize this type of qualifier %s\n"},
    {206, 0, 2, 1, "Assigning non-constant to = %s\n"},
    {207, 0, 2, 1, "Non-matching types for const initializer %s\n"},
    {208, 0, 2, 1, "Cannot assign to = %s\n"},
    {209, 0, 2, 1, "Non-matching types for uniform initializer %s\n"},
    {210, 0, 2, 1, "Initializer for structures are not supported yet %s\n"},
    {211, 0, 2, 0, "Unsupported construction\n"},
    {212, 0, 2, 0, "Can't convert constructor\n"},
    {213, 0, 2, 3, "Constructor cannot convert parameter %s from '%s' to '%s'\n"},
    {214, 0, 2, 0, "'constUnion' not initialized in addConstVectorNode function\n"},
    {215, 0, 2, 0, "Cannot offset into the vector\n"},
    {216, 0, 2, 1, "Vector field selection out of range '%s'\n"},
    {217, 0, 2, 1, "Matrix field selection out of range '%s'\n"},
    {218, 0, 2, 0, "Cannot offset into the matrix\n"},
    {219, 0, 2, 1, "Array field selection out of range '%s'\n"},
    {220, 0, 2, 0, "Cannot offset into the array\n"},
    {221, 0, 2, 0, "Cannot offset into the structure\n"},
    {222, 0, 2, 1, "Illegal vector field selection %s\n"},
    {223, 0, 2, 1, "Illegal - vector component fields not from the same set %s\n"},
    {224, 0, 2, 1, "Illegal length of matrix field selection %s\n"},
    {225, 0, 2, 1, "Illegal matrix field selection %s\n"},
    {226, 0, 2, 1, "4D arrays not supported %s\n"},
    {227, 0, 2, 1, "3D arrays not supported %s\n"},
    {228, 0, 2, 0, "Type should be float or int\n"},
    {229, 0, 2, 1, "Overloaded functions must have the same return type %s\n"},
    {230, 0, 2, 1, "Overloaded functions must have the same parameter qualifiers %s\n"},
    {231, 0, 2, 1, "Re-declaration error %s\n"},
    {232, 0, 2, 1, "Function declarations cannot occur inside of functions %s\n"},
    {233, 0, 2, 0, "Cannot be an argument type except for '(void)'\n"},
    {234, 0, 2, 1, "no qualifiers allowed for function return %s\n"},
    {235, 0, 2, 0, "stride is not multiple of 4\n"},
    {236, 0, 2, 1, "varying expected %s\n"},
    {237, 0, 2, 1, "can not be bool or int %s\n"},
    {238, 0, 2, 1, "is not supported on the HW %s\n"},
    {239, 0, 1, 0, "Declaration should include a precision qualifier or the default precision should have been previously declared\n"},
    {240, 0, 2, 1, "duplicate field name in structure: %s\n"},
    {241, 0, 2, 0, "2D/3D arrays not supported\n"},
    {242, 0, 2, 1, "can not be used with a structure or uniform block %s\n"},
    {243, 0, 2, 1, "Only 1D structure arrays supported for %s\n"},
    {244, 0, 2, 0, "Continue statement only allowed in loops\n"},
    {245, 0, 2, 0, "Non-void function must return a value\n"},
    {246, 0, 2, 0, "Void function cannot return a value\n"},
    {247, 0, 2, 0, "Function return is not matching type\n"},
    {248, 0, 2, 1, "Function already has a body %s\n"},
    {249, 0, 2, 1, "Function cannot take any parameter(s) %s\n"},
    {250, 0, 2, 1, "Main function cannot return a value %s\n"},
    {251, 0, 2, 1, "Function does not return a value %s\n"},
    {252, 0, 1, 1, "Matrix field selected is %s\n"},
    {253, 0, 1, 0, "Unsized array constructors is not allowed in implicit GLSL version number 110\n"},
    {254, 0, 1, 1, "Signature matching could not take type conversions into account in implicit GLSL version number 110 %s\n"},
    {255, 0, 1, 0, "Non-square matrix is not supported in implicit GLSL version number 110\n"},
    {256, 0, 1, 0, "Matrix construction from matrix is not allowed in implicit GLSL version number 110\n"},
    {257, 0, 1, 0, "Unsized array declaration through initializer is not allowed in implicit GLSL version number 110\n"},
    {258, 0, 1, 0, "Built-in funtion 'Transpose' is not supported in implicit GLSL version number 110\n"},
    {259, 0, 1, 1, "Keyword '%s' is not supported in implicit GLSL version number 110\n"},
    {260, 0, 1, 1, "Keyword '%s' is supported in GLSL 1.3\n"},
    {261, 0, 1, 1, "Array type syntax such as 'float[5]' is not supported in implicit GLSL version number 110 %s\n"},
    {262, 0, 3, 2, "'%s' is deprecated since GLSL1.3, we suggest to use %s\n"},
    {263, 0, 1, 1, "'%s' should be supported on glsl1.3\n"},
    {264, 1, 2, 1, "Symbol %s is defined with at least 2 different types\n"},
    {265, 1, 2, 1, "Symbol %s is defined with different initializers\n"},
    {266, 1, 2, 0, "Shader wrote to 'gl_FragColor' and 'gl_FragData', only one can be written to\n"},
    {267, 1, 2, 0, "Shader wrote to 'gl_FragColor' or 'gl_FragData' or 'varyingout', only one can be written to\n"},
    {268, 1, 2, 0, "Shader wrote to non-existant fragment color number\n"},
    {269, 1, 2, 0, "More than one varying out variable is bound to the same number\n"},
    {270, 0, 2, 0, "Internal error - Wrong symbol table level\n"},
    {271, 0, 2, 0, "Explicit version number 120 not supported by GL3 forward compatible context\n"},
    {272, 0, 2, 0, "Implicit version number 110 not supported by GL3 forward compatible context\n"},
    {273, 0, 2, 1, "%s compilation errors.  No code generated\n\n"},
    {274, 2, 2, 1, "%s modes do not match between two stages\n"},
    {275, 2, 2, 1, "Symbol '%s' is defined with 2 different types between two stages\n"},
    {276, 2, 1, 1, "Symbol '%s' usage doesn't match between two stages\n"},
    {277, 2, 2, 1, "Symbol '%s' usage doesn't match between two stages\n"},
    {278, 0, 2, 1, "Uniform block layout qualifiers can only be applied to the keyword uniform%s\n"},
    {279, 0, 2, 1, "Invalid layout qualifier '%s'\n"},
    {280, 2, 2, 0, "Not all shaders have valid object code\n"},
    {281, 0, 2, 0, "Bad type in AddUnaryMath\n"},
    {282, 0, 2, 0, "Implicitly sized arrays can not be assigned to\n"},
    {283, 0, 1, 2, "Implicit cast from %s to %s\n"},
    {284, 0, 2, 0, "Bad promotion node\n"},
    {285, 0, 2, 0, "Missing elses\n"},
    {286, 0, 2, 0, "Constant Folding cannot be done for matrix multiply\n"},
    {287, 0, 2, 0, "Matrix Dimensions do not match for matrix multiplication\n"},
    {288, 0, 1, 0, "Divide by zero error during constant folding\n"},
    {289, 0, 2, 0, "Constant folding cannot be done for \"/\"\n"},
    {290, 0, 2, 0, "Constant Folding cannot be done for matrix times vector\n"},
    {291, 0, 2, 0, "Dimensions do not match for matrix*vector operation\n"},
    {292, 0, 2, 0, "Constant Folding cannot be done for vector times matrix\n"},
    {293, 0, 2, 0, "Dimensions do not match for vector*matrix operation\n"},
    {294, 0, 2, 0, "Constant Folding cannot be done for outer product\n"},
    {295, 0, 2, 0, "Invalid operator for constant folding\n"},
    {296, 0, 2, 0, "Unary operation not folded into constant\n"},
    {297, 0, 2, 0, "Cannot promote\n"},
    {298, 0, 2, 0, "Incorrect data type found\n"},
    {299, 0, 2, 0, "Bad unary op\n"},
    {300, 0, 2, 0, "Node is still EOpNull!\n"},
    {301, 0, 2, 0, "Bad aggregation op\n"},
    {302, 0, 2, 0, "Unknown constant\n"},
    {303, 2, 2, 1, "Uniform block member '%s' of packed layout can not be shared by shaders\n"},
    {304, 2, 2, 1, "Uniform block member '%s' has different definition in different shaders\n"},
    {305, 2, 2, 1, "Uniform block '%s' has different member count in different shaders\n"},
    {306, 2, 2, 0, "The RAT bind point must be larger than normal color render target!\n"},
    {307, 0, 2, 1, "Profile '%s' is not supported\n"},
    {308, 0, 2, 0, "Profile is invalid before glsl1.5.\n"},
    {309, 0, 2, 2, "'%s' is not supported before GLSL %s.\n"},
    {310, 1, 1, 1, "%s that are integers should be qualified with the interpolation qualifier 'flat'.\n"},
    {311, 2, 1, 2, "Shaders of version %s cannot link with version %s.\n"},
    {312, 0, 1, 1, "%s is supported in GLSL 1.5\n"},
    {313, 0, 2, 0, "Internal error interface block has no fields\n"},
    {314, 0, 2, 1, "No such field in interface block %s\n"},
    {315, 0, 2, 0, "There can be at most one 'default' in a switch statement.\n"},
    {316, 1, 1, 0, "There should be some statements between a label and the end of the switch statement.\n"},
    {317, 1, 1, 0, "No statements are allowed in a switch statement before the first case statement in GLSL 1.50 and above.\n"},
    {318, 0, 2, 0, "'break' can be used only in loops and switch statements.\n"},
    {319, 0, 2, 0, "'case' or 'default' must be inside a switch statement.\n"},
    {320, 0, 2, 0, "Expression after 'case' must be constant.\n"},
    {321, 0, 2, 1, "The value %s has already appeared in one of the previous cases.\n"},
    {322, 0, 2, 1, "The %s definition contradicts.\n"},
    {323, 0, 2, 0, "layout should apply to uniform or in or out.\n"},
    {324, 0, 2, 1, "Inconsistent layouts redecalration for %s!\n"},
    {325, 0, 2, 1, "Invalid layout qualifier for %s!\n"},
    {326, 0, 2, 1, "Incorrect type redeclared for %s!\n"},
    {327, 0, 1, 3, "GLSL version %s or extension '%s' is required for %s"},
    {328, 0, 2, 1, "interface block should not apply in %s.\n"},
    {329, 0, 2, 1, "struct should not apply in %s.\n"},
    {330, 0, 2, 1, "interface block array should not apply in %s.\n"},
    {331, 0, 2, 0, "layout of topology and max_vertices should only to in and out.\n"},
    {332, 0, 1, 1, "%s is only available in compatibility profile.\n"},
    {333, 0, 1, 1, "%s should be set for geometry shader.\n"},
    {334, 0, 2, 0, "input/output layout is only allowed for geometry shader.\n"},
    {335, 0, 2, 0, "Input variables, output variables, and uniform variables can only be in in blocks, out blocks, and uniform blocks\n"},
    {336, 0, 2, 0, "Input sizes are inconsistent.\n"},
    {337, 0, 2, 1, "It is an error for the maximum number of vertices to be greater than '%s' or not greater than zero.\n"},
    {338, 0, 2, 1, "'%s' supported in tessellation control shaders only\n"},
    {339, 0, 2, 1, "'%s' supported in tessellation evaluation shaders only\n"},
    {340, 1, 2, 0, "active output is greater than or equal to MAX_DUAL_SOURCE_DRAW_BUFFERS and has an index that is greater than or equal to 1\n"},
    {341, 1, 2, 0, "active output has an index that is greater than zero and another active output has a value greater than or equal to MAX_DUAL_SOURCE_DRAW_BUFFERS\n"},
    {342, 0, 2, 0, "Overloading is not supported for functions that may be associated with subroutine types."},
    {343, 0, 2, 0, "The 'sampleIndex' parameter in 'interpolateAtSample' function must be constant.\n"},
    {344, 0, 2, 0, "The 'interpolant' parameter in the fragment shader interpolation functions must be an input variable and cannot have swizzles.\n"},
    {345, 0, 2, 0, "The layout 'early_fragment_tests' can only apply to 'in' in fragment shader.\n"},
    {346, 0, 2, 1, "%s must be declared as arrays or inside input or output blocks declared as arrays.\n"},
    {347, 0, 2, 0, "Invalid interface block definition.\n"},
    {348, 0, 2, 2, "'%s' is not supported in %s shader.\n"},
    {349, 1, 2, 0, "Built-in function parameter type check fail: index must be a constant in atomic counter functions\n"},
    {350, 1, 2, 0, "The ID of stream must be equal or larger than 0 and less than GL_MAX_VERTEX_STREAMS.\n"},
    {351, 1, 2, 0, "the subroutine uniform array access needs the index.\n"},
    {352, 1, 2, 0, "active output is greater than or equal to MAX_DUAL_SOURCE_DRAW_BUFFERS and has an index that is greater than or equal to 1\n"},
    {353, 1, 2, 0, "active output has an index that is greater than zero and another active output has a value greater than or equal to MAX_DUAL_SOURCE_DRAW_BUFFERS\n"},
    {354, 1, 2, 0, "the subroutine uniform is called with no potential associations.\n"},
    {355, 0, 2, 0, "layout location can only set once. \n"},
    {356, 1, 2, 0, "layout location must be set if layout index set. \n"},
    {357, 0, 2, 0, "Interface block should only be defined in global scope.\n"},
    {358, 0, 1, 2, "Redeclaration of %s '%s'.\n"},
    {359, 2, 2, 0, "invalid input topology.\n"},
    {360, 2, 2, 0, "invalid output topology.\n"},
    {361, 0, 1, 0, "Multiple vertex streams are supported only if the output primitive type is declared to be \"points\".\n"},
    {362, 0, 2, 0, "A single binding buffer cannot capture varyings from different vertex streams!\n"},
    {363, 0, 1, 2, "GLSL version %s is required for %s.\n"},
    {364, 0, 2, 1, "Invalid %s.\n"},
    {365, 0, 1, 2, "%s used from extension %s.\n"},
    {366, 0, 2, 1, "%s is not supported on this card.\n"},
    {367, 1, 2, 0, "The subroutine function and the associated subroutine type are not the same.\n"},
    {368, 0, 2, 0, "You can't call by subroutine type.\n"},
    {369, 0, 2, 1, "Invalid structure field '%s'.\n"},
    {370, 0, 2, 0, "No or invalid layout qualifier for image variable.\n"},
    {371, 0, 2, 1, "Qualifier '%s' only used for image variable. \n"},
    {372, 0, 2, 0, "const image can only be passed to 'imageLoad'. \n"},
    {373, 0, 2, 0, "Invalid usage of image qualifier. \n"},
    {374, 0, 2, 0, "Multisample image isn't supported on this ASIC. \n"},
    {375, 0, 1, 1, "Redeclare built-in name %s\n"},
    {376, 2, 2, 0, "Too many uniforms are used in this shader. \n"},
    {377, 0, 2, 0, "Transform feedback on double variables is not supported.\n"},
    {378, 1, 2, 0, "Indirect index to image is forbidden.\n"},
    {379, 0, 1, 1, "Reserved word: %s\n"},
    {380, 2, 2, 1, "Too many inputs are used in %s shader. \n"},
    {381, 2, 2, 1, "Too many outputs are used in %s shader. \n"},
    {382, 2, 2, 1, "Too many patch constants are used in %s shader. \n"},
    {383, 2, 2, 1, "Too many total output components in %s shader. \n"},
    {384, 2, 1, 3, "Variant %s and %s are linked by location, but %s exits in both shader stage with different location, possible ambiguity. \n"},
    {385, 0, 2, 2, "Binding point for %s must be equal or larger than 0 and less than %s. \n"},
    {386, 0, 2, 1, "Layout qualifier '%s' not apply to uniform block member. \n"},
    {387, 0, 2, 0, "Type mismatch in the initializer list.\n"},
    {388, 0, 2, 0, "Too many initializers.\n"},
    {389, 0, 1, 0, "Too few initializers.\n"},
    {390, 1, 2, 1, "'%s' supported in compute shaders only\n"},
    {391, 1, 2, 0, "Global const various initialize require const express.\n"},
    {392, 0, 2, 1, "Can have at most one %s qualifier. \n"},
    {393, 0, 2, 2, "To use qualifier '%s', qualifier '%s' required. \n"},
    {394, 0, 2, 0, "Array buffers must be declared as global array variables.\n"},
    {395, 1, 2, 0, "Array buffers can only contain numerical types.\n"},
    {396, 0, 2, 0, "Layout qualifier 'binding' can only be applied to uniform sampler/image/atomic_uint/uniform block.\n"},
    {397, 0, 2, 0, "Illegal escape sequence. \n"},
    {398, 0, 1, 1, "l-value required %s\n"},
    {399, 0, 1, 1, "Texel offset %s, clamped. \n"},
    {400, 0, 1, 0, "Single-line comment contains line-continuation character. \n"},
    {401, 2, 2, 1, "function %s is not implemented. \n"},
    {402, 0, 1, 2, "Implicit truncation of vector from size %s to size %s. \n"},
}};

// Walks the table at compile time and compares each row's id with its position. Swapping rows 59
// and 60 makes it false at i = 59. Leaving out a row without lowering kDiagnosticCount also fails,
// because std::array fills the tail with zeroed rows whose id is 0, not the expected number. A
// surplus row does not get this far, as the array's initializer is then too long to compile. A new
// message therefore goes at the end with the next number, and kDiagnosticCount grows by one.
constexpr bool CatalogueIsIndexed() {
  // The bound is the declared count, not the number of rows written out, which is what exposes a
  // zero-filled tail. With ids running from 0 to 402, the check holds only for a count of 403.
  for (int i = 0; i < kDiagnosticCount; ++i)
    if (kCatalogue[i].id != i) return false;
  return true;
}
// FindDiagnostic subscripts the table without comparing ids, so a row out of place would silently
// give callers another message's text and severity. Checking here turns such an edit into a build
// failure and costs nothing at run time.
static_assert(CatalogueIsIndexed());

// The position is the severity number stored in a row, so the order must stay in step with the
// severity constants. Rows of the catalogue carry 1, 2 or 3, for example 288 a warning, 143 an
// error and 55 a deprecation. The array size is written out by hand: raising it without adding a
// word would leave a null pointer at the end, which Header would then pass to a std::string.
constexpr std::array<const char*, 5> kSeverityWords = {"info", "warning", "error", "deprecated130",
                                                       "arb_compatibility"};

// Builds the prefix that the formatting functions share, such as "warning(#288) " or "error(#143)
// ". The trailing space separates it from the message, so formats in the table start directly with
// their text. The word comes from the row's own severity, so row 55 is headed "deprecated130(#55)
// " although GetDiagnosticSeverity reports it as a warning.
std::string Header(const DiagnosticRecord& rec) {
  // SeverityWord gives an empty string, not null, for a number it does not know. The std::string
  // can therefore be built without a test, and the prefix would shrink to "(#id) ".
  std::string out = SeverityWord(rec.severity);
  out += "(#";
  out += std::to_string(rec.id);
  out += ") ";
  return out;
}

// printf restricted to "%s": the catalogue's only conversion.
void AppendFormatted(std::string& out, const char* format, std::span<const char* const> args) {
  // Counts the placeholders met so far, not the arguments used. It keeps rising past the end of
  // args, so each placeholder beyond the supplied ones is seen as missing and the span is not read
  // out of bounds.
  size_t next = 0;
  // Copies the format from left to right in a single pass and appends to out, leaving what is
  // already there, namely the header. The arguments are not scanned again, so an identifier or
  // token that itself contains "%s" appears in the message as written and uses up no further
  // argument.
  for (const char* p = format; *p != '\0'; ++p) {
    // Looking one character ahead stays inside the string: p[1] is read only when p[0] is a
    // percent sign, so at worst it is the terminating zero. A percent sign at the very end matches
    // neither test and is copied as it is.
    if (p[0] == '%' && p[1] == 's') {
      // A missing argument becomes empty text and the rest of the message still prints. Format 162
      // has three placeholders; given only "+", it names the operation '+' and shows both operand
      // types as ''.
      const char* arg = next < args.size() ? args[next] : "";
      ++next;
      // A null pointer that was passed is different from an argument that was not passed: it
      // prints as "(null)", which makes it visible in the message. The test is needed because
      // appending a null const char* to a std::string is undefined.
      out += arg != nullptr ? arg : "(null)";
      // Steps over the 's'; the loop's own increment then moves past it. Without this step each
      // inserted argument would be followed by a stray letter, as in "foos" for "foo".
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      // Both percent signs must be consumed together. Otherwise the second could pair with what
      // follows: "%%s" has to give the literal text "%s" and leave the argument list untouched,
      // but would instead print a percent sign followed by an argument.
      ++p;
    } else {
      // Other conversions are not interpreted. A "%d" in a format comes out as those two
      // characters and takes no argument, so numbers have to be turned into strings by the caller
      // and passed to a "%s".
      out += *p;
    }
  }
}

// Common body of the functions with one, two and three arguments. It needs no knowledge of how
// many arguments the message expects, because AppendFormatted is led by the placeholders in the
// text. A mismatch in either direction still gives a complete message: missing arguments print as
// nothing and extra ones are ignored.
std::string FormatWith(int id, std::span<const char* const> args) {
  const DiagnosticRecord* rec = FindDiagnostic(id);
  // An unknown id gives an entirely empty string, without even a header. A caller can recognize
  // the case by testing for empty, since a known id produces at least its header.
  if (rec == nullptr) return std::string();
  std::string out = Header(*rec);
  // The header is written first and is not part of the scanned format. With id 143 and "foo" the
  // result is "error(#143) Undeclared identifier foo" and the newline from the row. Line ends
  // belong to the rows: 273 ends in two newlines and 327 in none, so a caller that joins messages
  // cannot count on exactly one.
  AppendFormatted(out, rec->format, args);
  return out;
}

}  // namespace

// Returns a view of the constant table, not a copy. The table has static storage, so the span and
// pointers into it stay valid for the whole run of the program. A row's position in the span is
// its id, as the compile-time check guarantees.
std::span<const DiagnosticRecord> DiagnosticCatalogue() { return kCatalogue; }

// The bounds check that the other functions taking an id rely on. They pass their id here
// unchecked and deal only with the null result, so a change to the range of valid ids has to be
// made in this one place.
const DiagnosticRecord* FindDiagnostic(int id) {
  // The sign is tested before the cast below, which would turn -1 into a huge index. The upper
  // test excludes the count itself: 402 is the last id with a row, and 403 gives null.
  if (id < 0 || id >= kDiagnosticCount) return nullptr;
  // The row is found in constant time, without a search, because position and id are equal. The
  // caller gets a pointer into the table itself and must not free it; it does not expire.
  return &kCatalogue[static_cast<size_t>(id)];
}

// Takes a severity number, not a message id. Passing an id by mistake would not be noticed for
// small values: 2 gives "error" whatever message 2 says. The result points to a string literal, so
// it can be kept without copying.
const char* SeverityWord(int severity) {
  // The size is cast to int so that the comparison is signed on both sides. Numbers from 0 to 4
  // have a word, and anything else gives the empty string, which callers can append or print
  // without a null test.
  if (severity < 0 || severity >= static_cast<int>(kSeverityWords.size())) return "";
  return kSeverityWords[static_cast<size_t>(severity)];
}

// Meant for messages without placeholders, since the format is appended as it stands. Id 97 gives
// "error(#97) There is no main in the program" with its newline. For id 143 the "%s" would remain
// visible in the text; those ids go through the variants with arguments, which replace it.
std::string FormatDiagnostic(int id) {
  const DiagnosticRecord* rec = FindDiagnostic(id);
  if (rec == nullptr) return std::string();
  // AppendFormatted is not involved, so a doubled percent sign would stay doubled here while the
  // variants with arguments reduce it to one.
  return Header(*rec) + rec->format;
}

// Fills the first placeholder with the argument. Id 61 with "foo" gives "error(#61) Required
// extension isn't found, extension 'foo' is not supported" and a newline. The text is copied into
// the returned string, so the argument has to live only until the call returns.
std::string FormatDiagnostic1(int id, const char* a) {
  // The array always has one element, even when a is null. A null therefore counts as supplied and
  // prints as "(null)", not as a gap. The span made from the array refers to this local, which
  // outlives the call to FormatWith.
  const char* args[] = {a};
  return FormatWith(id, args);
}

// Arguments go to the placeholders strictly from left to right, so their order must follow the
// row's wording. Id 160 with "vec3" and "float" reads "Cannot convert from 'vec3' to 'float'";
// swapping them would still format cleanly but report the opposite conversion.
std::string FormatDiagnostic2(int id, const char* a, const char* b) {
  const char* args[] = {a, b};
  return FormatWith(id, args);
}

// Three is the largest number of placeholders in the catalogue. Id 213 with "1", "vec2" and
// "float" reads "Constructor cannot convert parameter 1 from 'vec2' to 'float'". A row with a
// fourth placeholder would print nothing there until a wider variant exists.
std::string FormatDiagnostic3(int id, const char* a, const char* b, const char* c) {
  const char* args[] = {a, b, c};
  return FormatWith(id, args);
}

// Gives the severity to act on, which is not always the one shown in the message. It differs from
// the row's own value just for deprecations, so code that needs to tell those apart has to read
// the row through FindDiagnostic.
int GetDiagnosticSeverity(int id) {
  const DiagnosticRecord* rec = FindDiagnostic(id);
  // An unknown id ranks as information, in line with the empty text the formatting functions
  // return for it. A caller that stops on errors will therefore not stop because of a wrong id.
  if (rec == nullptr) return kSeverityInfo;
  // Deprecation is a separate severity only so that the header can name it. Row 55 prints as
  // "deprecated130" but is returned as a warning, so callers need no case of their own for it.
  // Other severities pass through unchanged.
  return rec->severity == kSeverityDeprecated130 ? kSeverityWarning : rec->severity;
}

// Maps an id to one of three kinds: 2 for errors, 1 for warnings and deprecations, 0 for the rest.
// Ids 143, 288 and 55 give 2, 1 and 1. Unlike GetDiagnosticSeverity, which hands through whatever
// severity a row has, this result cannot leave the range 0 to 2.
int DiagnosticMessageKind(int id) {
  const DiagnosticRecord* rec = FindDiagnostic(id);
  // The same 0 as for an informational row, so the result alone cannot tell an unknown id from a
  // harmless message. FindDiagnostic can, through its null.
  if (rec == nullptr) return 0;
  switch (rec->severity) {
    case kSeverityWarning:
    // Grouped with warnings just as GetDiagnosticSeverity does it. The two functions must agree on
    // this, or a deprecation would be classed differently depending on which one a caller asks.
    case kSeverityDeprecated130:
      return 1;
    case kSeverityError:
      return 2;
    // Catches information and also any severity that has a word in the table but no case here,
    // such as the last one. A new severity that should count as a warning or an error needs its
    // own case above, or its messages are reported as kind 0.
    default:
      return 0;
  }
}

}  // namespace orv::glsl
