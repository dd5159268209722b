/* GLSL grammar. Rules stay in this order: each rule's number is the one
   the semantic actions are keyed by, and mid-rule actions take the number
   just before their rule. The one conflict is the optional else, resolved
   by shifting so an else binds to the nearest open if. */

%code requires {
#include "glsl/parse/parser_value.h"
}

%code {
#include <cstring>

#include "glsl/parse/lexer.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/declaration_actions.h"
#include "glsl/parse/expression_actions.h"
#include "glsl/parse/interface_blocks.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/parse/qualifier_actions.h"
#include "glsl/parse/statement_actions.h"
#include "glsl/parse/tokens.h"

// Ordinary shaders nest deeper than a fixed 200-entry stack allows, so the
// stack grows up to a limit that still stops pathological nesting.
#define YYINITDEPTH (::orv::glsl::kParserStackInitial)
#define YYMAXDEPTH (::orv::glsl::kParserStackLimit)

static int glslyylex(GLSLYYSTYPE* value, orv::glsl::TParseState& state);
static void glslyyerror(orv::glsl::TParseState& state, const char* message);
}

%define api.prefix {glslyy}
%define api.pure full
%define api.value.type {orv::glsl::TParserValue}
%define api.token.prefix {TK_}
%param {orv::glsl::TParseState& state}
%expect 1
%start translation_unit_opt

%token ATTRIBUTE 257 CONST 258 BOOL 259 FLOAT 260 INT 261 UINT 262 UNSIGNED 263 DOUBLE 264 BREAK 265
%token CONTINUE 266 DO 267 ELSE 268 FOR 269 IF 270 DISCARD 271 RETURN 272 SWITCH 273 CASE 274
%token DEFAULT 275 BVEC2 276 BVEC3 277 BVEC4 278 IVEC2 279 IVEC3 280 IVEC4 281 UVEC2 282 UVEC3 283
%token UVEC4 284 VEC2 285 VEC3 286 VEC4 287 DVEC2 288 DVEC3 289 DVEC4 290 MAT2 291 MAT3 292 MAT4 293
%token DMAT2 294 DMAT3 295 DMAT4 296 CENTROID 297 IN 298 OUT 299 INOUT 300 UNIFORM 301 VARYING 302
%token NOPERSPECTIVE 303 FLAT 304 SMOOTH 305 MAT2X3 306 MAT3X2 307 MAT2X4 308 MAT4X2 309 MAT3X4 310
%token MAT4X3 311 DMAT2X3 312 DMAT3X2 313 DMAT2X4 314 DMAT4X2 315 DMAT3X4 316 DMAT4X3 317
%token ATOMIC_UINT 318 SAMPLER1D 319 SAMPLER2D 320 SAMPLER3D 321 SAMPLERCUBE 322 SAMPLER1DSHADOW 323
%token SAMPLER2DSHADOW 324 SAMPLERCUBESHADOW 325 SAMPLER1DARRAY 326 SAMPLER2DARRAY 327
%token SAMPLER1DARRAYSHADOW 328 SAMPLER2DARRAYSHADOW 329 ISAMPLER1D 330 ISAMPLER2D 331
%token ISAMPLER3D 332 ISAMPLERCUBE 333 ISAMPLER1DARRAY 334 ISAMPLER2DARRAY 335 USAMPLER1D 336
%token USAMPLER2D 337 USAMPLER3D 338 USAMPLERCUBE 339 USAMPLER1DARRAY 340 USAMPLER2DARRAY 341
%token SAMPLERCUBEARRAY 342 SAMPLERCUBEARRAYSHADOW 343 ISAMPLERCUBEARRAY 344 USAMPLERCUBEARRAY 345
%token DSAMPLER1D 346 DSAMPLER2D 347 DSAMPLER3D 348 DSAMPLER2DRECT 349 DSAMPLERCUBE 350
%token DSAMPLER1DARRAY 351 DSAMPLER2DARRAY 352 DSAMPLERBUFFER 353 SAMPLERBUFFER 354
%token SAMPLER2DRECT 355 SAMPLERVERTEXZEV 356 SAMPLERVERTEXZEVX 357 SAMPLER2DRECTSHADOW 358
%token SAMPLERRENDERBUFFER 359 SAMPLER2DMS 360 SAMPLER2DMSARRAY 361 ISAMPLERBUFFER 362
%token ISAMPLER2DRECT 363 ISAMPLERVERTEXZEV 364 ISAMPLERVERTEXZEVX 365 ISAMPLERRENDERBUFFER 366
%token ISAMPLER2DMS 367 ISAMPLER2DMSARRAY 368 USAMPLERBUFFER 369 USAMPLER2DRECT 370
%token USAMPLERVERTEXZEV 371 USAMPLERVERTEXZEVX 372 USAMPLERRENDERBUFFER 373 USAMPLER2DMS 374
%token USAMPLER2DMSARRAY 375 MSSAMPLER2D 376 SAMPLERCK 377 BUFFERZEV 378 IMAGE1D 379 IMAGE2D 380
%token IMAGE3D 381 IMAGE2DRECT 382 IMAGECUBE 383 IMAGEBUFFER 384 IMAGE1DARRAY 385 IMAGE2DARRAY 386
%token IMAGECUBEARRAY 387 IMAGE2DMS 388 IMAGE2DMSARRAY 389 IIMAGE1D 390 IIMAGE2D 391 IIMAGE3D 392
%token IIMAGE2DRECT 393 IIMAGECUBE 394 IIMAGEBUFFER 395 IIMAGE1DARRAY 396 IIMAGE2DARRAY 397
%token IIMAGECUBEARRAY 398 IIMAGE2DMS 399 IIMAGE2DMSARRAY 400 UIMAGE1D 401 UIMAGE2D 402 UIMAGE3D 403
%token UIMAGE2DRECT 404 UIMAGECUBE 405 UIMAGEBUFFER 406 UIMAGE1DARRAY 407 UIMAGE2DARRAY 408
%token UIMAGECUBEARRAY 409 UIMAGE2DMS 410 UIMAGE2DMSARRAY 411 STRUCT 412 VOID 413 WHILE 414
%token IDENTIFIER 415 TYPE_NAME 416 FLOATCONSTANT 417 DOUBLECONSTANT 418 INTCONSTANT 419
%token UINTCONSTANT 420 BOOLCONSTANT 421 FIELD_SELECTION 422 LEFT_OP 423 RIGHT_OP 424 INC_OP 425
%token DEC_OP 426 LE_OP 427 GE_OP 428 EQ_OP 429 NE_OP 430 AND_OP 431 OR_OP 432 XOR_OP 433
%token MUL_ASSIGN 434 DIV_ASSIGN 435 ADD_ASSIGN 436 MOD_ASSIGN 437 LEFT_ASSIGN 438 RIGHT_ASSIGN 439
%token AND_ASSIGN 440 XOR_ASSIGN 441 OR_ASSIGN 442 SUB_ASSIGN 443 LEFT_PAREN 444 RIGHT_PAREN 445
%token LEFT_BRACKET 446 RIGHT_BRACKET 447 LEFT_BRACE 448 RIGHT_BRACE 449 DOT 450 COMMA 451 COLON 452
%token EQUAL 453 SEMICOLON 454 BANG 455 DASH 456 TILDE 457 PLUS 458 STAR 459 SLASH 460 PERCENT 461
%token LEFT_ANGLE 462 RIGHT_ANGLE 463 VERTICAL_BAR 464 CARET 465 AMPERSAND 466 QUESTION 467
%token INVARIANT 468 DOUBLEPZEV 469 HIGHP 470 MEDIUMP 471 LOWP 472 PRECISION 473 BINDABLE 474
%token SUBROUTINE 475 INLINE 476 LAYOUT 477 PATCH 478 COHERENT 479 VOLATILE 480 RESTRICT 481
%token READONLY 482 WRITEONLY 483 SAMPLE 484 PRECISE 485

%%

variable_identifier
  : /* 1 */ IDENTIFIER
      { orv::glsl::ActVariable(state, $$, $1); }
  ;

primary_expression
  : /* 2 */ variable_identifier
  | /* 3 */ INTCONSTANT
      { orv::glsl::ActLiteral(state, $$, TK_INTCONSTANT, $1); }
  | /* 4 */ UINTCONSTANT
      { orv::glsl::ActLiteral(state, $$, TK_UINTCONSTANT, $1); }
  | /* 5 */ FLOATCONSTANT
      { orv::glsl::ActLiteral(state, $$, TK_FLOATCONSTANT, $1); }
  | /* 6 */ BOOLCONSTANT
      { orv::glsl::ActLiteral(state, $$, TK_BOOLCONSTANT, $1); }
  | /* 7 */ DOUBLECONSTANT
      { orv::glsl::ActLiteral(state, $$, TK_DOUBLECONSTANT, $1); }
  | /* 8 */ LEFT_PAREN expression RIGHT_PAREN
      { $$.node = $2.node; }
  ;

postfix_expression
  : /* 9 */ primary_expression
  | /* 10 */ postfix_expression LEFT_BRACKET integer_expression RIGHT_BRACKET
      { orv::glsl::ActIndex(state, $$, $1, $2, $3); }
  | /* 11 */ postfix_expression LEFT_BRACKET integer_expression RIGHT_BRACKET LEFT_PAREN RIGHT_PAREN
      { orv::glsl::ActIndexedSubroutineCall(state, $$, $1, $2, $3, nullptr); }
  | /* 12 */ postfix_expression LEFT_BRACKET integer_expression RIGHT_BRACKET LEFT_PAREN array_constructor_arguments RIGHT_PAREN
      { orv::glsl::ActIndexedSubroutineCall(state, $$, $1, $2, $3, &$6); }
  | /* 13 */ function_call
  | /* 14 */ postfix_expression DOT FIELD_SELECTION
      { orv::glsl::ActFieldSelection(state, $$, $1, $2, $3); }
  | /* 15 */ postfix_expression INC_OP
      { orv::glsl::ActIncDec(state, $$, orv::glsl::EOpPostIncrement, "++", $1, $2.line); }
  | /* 16 */ postfix_expression DEC_OP
      { orv::glsl::ActIncDec(state, $$, orv::glsl::EOpPostDecrement, "--", $1, $2.line); }
  ;

array_constructor_arguments
  : /* 17 */ assignment_expression
      { orv::glsl::ActIndexedCallFirstArgument(state, $$, $1); }
  | /* 18 */ array_constructor_arguments COMMA assignment_expression
      { orv::glsl::ActCallArgument(state, $$, $1, $3, false, $2.line); }
  ;

integer_expression
  : /* 19 */ expression
      { orv::glsl::ActIntegerExpression(state, $$, $1); }
  ;

function_call
  : /* 20 */ function_call_or_method
      { if (!orv::glsl::ActFunctionCall(state, $$, $1)) YYERROR; }
  ;

function_call_or_method
  : /* 21 */ function_call_generic
  | /* 22 */ postfix_expression DOT function_call_generic
      { orv::glsl::ActMethod(state, $$, $1, $3); }
  ;

function_call_generic
  : /* 23 */ function_call_header_with_parameters RIGHT_PAREN
      { $$.line = $2.line; }
  | /* 24 */ function_call_header_no_parameters RIGHT_PAREN
      { $$.line = $2.line; }
  ;

function_call_header_no_parameters
  : /* 25 */ function_call_header VOID
      { orv::glsl::ActCallNoArguments($$, $1); }
  | /* 26 */ function_call_header
      { orv::glsl::ActCallNoArguments($$, $1); }
  ;

function_call_header_with_parameters
  : /* 27 */ function_call_header assignment_expression
      { orv::glsl::ActCallArgument(state, $$, $1, $2, true, 0); }
  | /* 28 */ function_call_header_with_parameters COMMA assignment_expression
      { orv::glsl::ActCallArgument(state, $$, $1, $3, false, $2.line); }
  ;

function_call_header
  : /* 29 */ function_identifier LEFT_PAREN
      { $$.function = $1.function; $$.node = nullptr; }
  ;

function_identifier
  : /* 30 */ type_specifier
      { orv::glsl::ActConstructorIdentifier(state, $$, $1); }
  | /* 31 */ IDENTIFIER
      { orv::glsl::ActFunctionIdentifier(state, $$, $1); }
  | /* 32 */ FIELD_SELECTION
      { orv::glsl::ActFunctionIdentifier(state, $$, $1); }
  ;

unary_expression
  : /* 33 */ postfix_expression
  | /* 34 */ INC_OP unary_expression
      { orv::glsl::ActIncDec(state, $$, orv::glsl::EOpPreIncrement, "++", $2, $1.line); }
  | /* 35 */ DEC_OP unary_expression
      { orv::glsl::ActIncDec(state, $$, orv::glsl::EOpPreDecrement, "--", $2, $1.line); }
  | /* 36 */ unary_operator unary_expression
      { orv::glsl::ActUnary(state, $$, $1, $2); }
  ;

unary_operator
  : /* 37 */ PLUS
      { orv::glsl::ActUnaryOperator($$, 0, $1.line); }
  | /* 38 */ DASH
      { orv::glsl::ActUnaryOperator($$, orv::glsl::EOpNegative, $1.line); }
  | /* 39 */ BANG
      { orv::glsl::ActUnaryOperator($$, orv::glsl::EOpLogicalNot, $1.line); }
  | /* 40 */ TILDE
      { orv::glsl::ActUnaryOperator($$, orv::glsl::EOpBitwiseNot, $1.line); }
  ;

multiplicative_expression
  : /* 41 */ unary_expression
  | /* 42 */ multiplicative_expression STAR unary_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpMul, "*", false, $1, $2, $3); }
  | /* 43 */ multiplicative_expression SLASH unary_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpDiv, "/", false, $1, $2, $3); }
  | /* 44 */ multiplicative_expression PERCENT unary_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpMod, "%", false, $1, $2, $3); }
  ;

additive_expression
  : /* 45 */ multiplicative_expression
  | /* 46 */ additive_expression PLUS multiplicative_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpAdd, "+", false, $1, $2, $3); }
  | /* 47 */ additive_expression DASH multiplicative_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpSub, "-", false, $1, $2, $3); }
  ;

shift_expression
  : /* 48 */ additive_expression
  | /* 49 */ shift_expression LEFT_OP additive_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpLeftShift, "<<", false, $1, $2, $3); }
  | /* 50 */ shift_expression RIGHT_OP additive_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpRightShift, ">>", false, $1, $2, $3); }
  ;

relational_expression
  : /* 51 */ shift_expression
  | /* 52 */ relational_expression LEFT_ANGLE shift_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpLessThan, "<", true, $1, $2, $3); }
  | /* 53 */ relational_expression RIGHT_ANGLE shift_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpGreaterThan, ">", true, $1, $2, $3); }
  | /* 54 */ relational_expression LE_OP shift_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpLessThanEqual, "<=", true, $1, $2, $3); }
  | /* 55 */ relational_expression GE_OP shift_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpGreaterThanEqual, ">=", true, $1, $2, $3); }
  ;

equality_expression
  : /* 56 */ relational_expression
  | /* 57 */ equality_expression EQ_OP relational_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpEqual, "==", true, $1, $2, $3); }
  | /* 58 */ equality_expression NE_OP relational_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpNotEqual, "!=", true, $1, $2, $3); }
  ;

and_expression
  : /* 59 */ equality_expression
  | /* 60 */ and_expression AMPERSAND equality_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpAnd, "&", false, $1, $2, $3); }
  ;

exclusive_or_expression
  : /* 61 */ and_expression
  | /* 62 */ exclusive_or_expression CARET and_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpExclusiveOr, "^", false, $1, $2, $3); }
  ;

inclusive_or_expression
  : /* 63 */ exclusive_or_expression
  | /* 64 */ inclusive_or_expression VERTICAL_BAR exclusive_or_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpInclusiveOr, "|", false, $1, $2, $3); }
  ;

logical_and_expression
  : /* 65 */ inclusive_or_expression
  | /* 66 */ logical_and_expression AND_OP inclusive_or_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpLogicalAnd, "&&", true, $1, $2, $3); }
  ;

logical_xor_expression
  : /* 67 */ logical_and_expression
  | /* 68 */ logical_xor_expression XOR_OP logical_and_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpLogicalXor, "^^", true, $1, $2, $3); }
  ;

logical_or_expression
  : /* 69 */ logical_xor_expression
  | /* 70 */ logical_or_expression OR_OP logical_xor_expression
      { orv::glsl::ActBinary(state, $$, orv::glsl::EOpLogicalOr, "||", true, $1, $2, $3); }
  ;

conditional_expression
  : /* 71 */ logical_or_expression
  | /* 72 */ logical_or_expression QUESTION expression COLON assignment_expression
      { orv::glsl::ActConditional(state, $$, $1, $2, $3, $5); }
  ;

assignment_expression
  : /* 73 */ conditional_expression
  | /* 74 */ unary_expression assignment_operator assignment_expression
      { orv::glsl::ActAssignment(state, $$, $1, $2, $3); }
  ;

assignment_operator
  : /* 75 */ EQUAL
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpAssign); }
  | /* 76 */ MUL_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpMulAssign); }
  | /* 77 */ DIV_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpDivAssign); }
  | /* 78 */ MOD_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpModAssign); }
  | /* 79 */ ADD_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpAddAssign); }
  | /* 80 */ SUB_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpSubAssign); }
  | /* 81 */ LEFT_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpLeftShiftAssign); }
  | /* 82 */ RIGHT_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpRightShiftAssign); }
  | /* 83 */ AND_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpAndAssign); }
  | /* 84 */ XOR_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpExclusiveOrAssign); }
  | /* 85 */ OR_ASSIGN
      { orv::glsl::ActAssignmentOperator($$, orv::glsl::EOpInclusiveOrAssign); }
  ;

expression
  : /* 86 */ assignment_expression
  | /* 87 */ expression COMMA assignment_expression
      { orv::glsl::ActComma(state, $$, $1, $2, $3); }
  ;

constant_expression
  : /* 88 */ conditional_expression
      { orv::glsl::ActConstantExpression(state, $$, $1); }
  ;

array_specifier
  : /* 89 */ LEFT_BRACKET RIGHT_BRACKET
      { orv::glsl::ActArraySpecifier(state, $$, $1, nullptr, nullptr); }
  | /* 90 */ LEFT_BRACKET constant_expression RIGHT_BRACKET
      { orv::glsl::ActArraySpecifier(state, $$, $1, &$2, nullptr); }
  | /* 91 */ LEFT_BRACKET RIGHT_BRACKET array_specifier
      { orv::glsl::ActArraySpecifier(state, $$, $1, nullptr, &$3); }
  | /* 92 */ LEFT_BRACKET constant_expression RIGHT_BRACKET array_specifier
      { orv::glsl::ActArraySpecifier(state, $$, $1, &$2, &$4); }
  ;

declaration
  : /* 93 */ function_prototype SEMICOLON
      { orv::glsl::ActPrototypeDeclaration($$); }
  | /* 94 */ init_declarator_list SEMICOLON
      {
        $$ = $1;
        if (orv::glsl::TIntermAggregate* list = $1.node ? $1.node->AsAggregate() : nullptr) {
          list->SetOp(orv::glsl::EOpSequence);
        }
      }
  | /* 95 */ PRECISION precision_qualifier type_specifier SEMICOLON
      { orv::glsl::ActPrecisionStatement(state, $$, $1, $2, $3); }
  | /* 96 */ type_qualifier SEMICOLON
      { orv::glsl::ActLayoutStatement(state, $$, $1, $2); }
  | /* 97 */ type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE SEMICOLON
      {
        orv::glsl::TBlockDeclarator d;
        orv::glsl::ActInterfaceBlock(state, $$, $1, $2, $4, d, $6.line);
      }
  | /* 98 */ type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER SEMICOLON
      {
        orv::glsl::TBlockDeclarator d;
        d.instance = &$6;
        orv::glsl::ActInterfaceBlock(state, $$, $1, $2, $4, d, $7.line);
      }
  | /* 99 */ type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER LEFT_BRACKET RIGHT_BRACKET SEMICOLON
      {
        orv::glsl::TBlockDeclarator d;
        d.instance = &$6;
        d.array = true;
        orv::glsl::ActInterfaceBlock(state, $$, $1, $2, $4, d, $9.line);
      }
  | /* 100 */ type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET SEMICOLON
      {
        orv::glsl::TBlockDeclarator d;
        d.instance = &$6;
        d.array = true;
        d.size = &$8;
        d.bracketLine = $7.line;
        orv::glsl::ActInterfaceBlock(state, $$, $1, $2, $4, d, $10.line);
      }
  ;

function_prototype
  : /* 101 */ function_declarator RIGHT_PAREN
      { orv::glsl::ActFunctionPrototype(state, $$, $1, $2); }
  ;

function_declarator
  : /* 102 */ function_header
  | /* 103 */ function_header_with_parameters
  ;

function_header_with_parameters
  : /* 104 */ function_header parameter_declaration
      { orv::glsl::ActAppendParameter(state, $$, $1, $2, false, 0); }
  | /* 105 */ function_header_with_parameters COMMA parameter_declaration
      { orv::glsl::ActAppendParameter(state, $$, $1, $3, true, $2.line); }
  ;

function_header
  : /* 106 */ fully_specified_type IDENTIFIER LEFT_PAREN
      { orv::glsl::ActFunctionHeader(state, $$, $1, $2); }
  ;

parameter_declarator
  : /* 107 */ type_specifier IDENTIFIER
      { orv::glsl::ActParameterDeclarator(state, $$, $1, $2); }
  | /* 108 */ type_specifier IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET
      { orv::glsl::ActArrayParameter(state, $$, $1, $2, $3, $4); }
  ;

parameter_declaration
  : /* 109 */ parameter_qualifier_list parameter_declarator
      { orv::glsl::ActQualifiedParameter(state, $$, $1, $2); }
  | /* 110 */ parameter_declarator
      { orv::glsl::ActPlainParameter($$); }
  | /* 111 */ parameter_qualifier_list parameter_type_specifier
      { orv::glsl::ActQualifiedParameter(state, $$, $1, $2); }
  | /* 112 */ parameter_type_specifier
      { orv::glsl::ActPlainParameter($$); }
  ;

parameter_qualifier_list
  : /* 113 */ parameter_qualifier
  | /* 114 */ parameter_qualifier_list parameter_qualifier
      { orv::glsl::ActMergeQualifiers(state, $$, $1, $2); }
  ;

parameter_qualifier
  : /* 115 */ parameter_storage_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindParameter); }
  | /* 116 */ precision_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindPrecision); }
  | /* 117 */ precise_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindPrecise); }
  | /* 118 */ memory_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindMemory); }
  ;

parameter_storage_qualifier
  : /* 119 */ CONST
      { orv::glsl::ActParameterStorage($$, 29, 1, $1.line); }
  | /* 120 */ IN
      { orv::glsl::ActParameterStorage($$, 26, 3, $1.line); }
  | /* 121 */ OUT
      { orv::glsl::ActParameterStorage($$, 27, 4, $1.line); }
  | /* 122 */ INOUT
      { orv::glsl::ActParameterStorage($$, 28, 6, $1.line); }
  ;

parameter_type_specifier
  : /* 123 */ type_specifier
      { orv::glsl::ActUnnamedParameter($$, $1); }
  ;

init_declarator_list
  : /* 124 */ single_declaration
  | /* 125 */ init_declarator_list COMMA IDENTIFIER
      { orv::glsl::ActDeclarator(state, $$, $1, $3, nullptr, nullptr, false); }
  | /* 126 */ init_declarator_list COMMA IDENTIFIER COLON constant_expression
      { orv::glsl::ActStrideDeclarator(state, $$, $1, $3, $4, $5, false); }
  | /* 127 */ init_declarator_list COMMA IDENTIFIER array_specifier
      { orv::glsl::ActDeclarator(state, $$, $1, $3, &$4, nullptr, false); }
  | /* 128 */ init_declarator_list COMMA IDENTIFIER array_specifier EQUAL initializer
      { orv::glsl::ActDeclarator(state, $$, $1, $3, &$4, &$6, false); }
  | /* 129 */ init_declarator_list COMMA IDENTIFIER EQUAL initializer
      { orv::glsl::ActDeclarator(state, $$, $1, $3, nullptr, &$5, false); }
  ;

single_declaration
  : /* 130 */ fully_specified_type
      { $$.node = nullptr; }
  | /* 131 */ fully_specified_type IDENTIFIER
      { orv::glsl::ActDeclarator(state, $$, $1, $2, nullptr, nullptr, true); }
  | /* 132 */ fully_specified_type IDENTIFIER COLON constant_expression
      { orv::glsl::ActStrideDeclarator(state, $$, $1, $2, $3, $4, true); }
  | /* 133 */ fully_specified_type IDENTIFIER array_specifier
      { orv::glsl::ActDeclarator(state, $$, $1, $2, &$3, nullptr, true); }
  | /* 134 */ fully_specified_type IDENTIFIER array_specifier EQUAL initializer
      { orv::glsl::ActDeclarator(state, $$, $1, $2, &$3, &$5, true); }
  | /* 135 */ fully_specified_type IDENTIFIER EQUAL initializer
      { orv::glsl::ActDeclarator(state, $$, $1, $2, nullptr, &$4, true); }
  | /* 136 */ type_qualifier IDENTIFIER
      { orv::glsl::ActQualifierRedeclaration(state, $$, $1, $2); }
  ;

type_qualifier
  : /* 137 */ single_type_qualifier
  | /* 138 */ type_qualifier single_type_qualifier
      { orv::glsl::ActMergeQualifiers(state, $$, $1, $2); }
  ;

single_type_qualifier
  : /* 139 */ storage_qualifier
  | /* 140 */ auxiliary_qualifier
  | /* 141 */ layout_qualifier
  | /* 142 */ interpolation_qualifier
  | /* 143 */ precision_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindPrecision); }
  | /* 144 */ invariant_qualifier
  | /* 145 */ precise_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindPrecise); }
  | /* 146 */ memory_qualifier
      { orv::glsl::ActMarkKind($$, orv::glsl::kKindMemory); }
  ;

storage_qualifier
  : /* 147 */ CONST
      { orv::glsl::ActStorage(state, $$, TK_CONST, $1.line); }
  | /* 148 */ IN
      { orv::glsl::ActStorage(state, $$, TK_IN, $1.line); }
  | /* 149 */ OUT
      { orv::glsl::ActStorage(state, $$, TK_OUT, $1.line); }
  | /* 150 */ UNIFORM
      { orv::glsl::ActStorage(state, $$, TK_UNIFORM, $1.line); }
  | /* 151 */ VARYING
      { orv::glsl::ActStorage(state, $$, TK_VARYING, $1.line); }
  | /* 152 */ ATTRIBUTE
      { orv::glsl::ActStorage(state, $$, TK_ATTRIBUTE, $1.line); }
  | /* 153 */ BUFFERZEV
      { orv::glsl::ActStorage(state, $$, TK_BUFFERZEV, $1.line); }
  | /* 154 */ SUBROUTINE
      { orv::glsl::ActStorage(state, $$, TK_SUBROUTINE, $1.line); }
  | /* 155 */ BINDABLE UNIFORM
      { orv::glsl::ActStorage(state, $$, TK_BINDABLE, $1.line); }
  ;

auxiliary_qualifier
  : /* 156 */ CENTROID
      { orv::glsl::ActAuxiliary($$, 1, $1.line); }
  | /* 157 */ SAMPLE
      { orv::glsl::ActAuxiliary($$, 2, $1.line); }
  | /* 158 */ PATCH
      { orv::glsl::ActAuxiliary($$, 3, $1.line); }
  ;

layout_qualifier
  : /* 159 */ LAYOUT LEFT_PAREN layout_qualifier_id_list RIGHT_PAREN
      { orv::glsl::ActLayout($$, $3, $1.line); }
  ;

layout_qualifier_id_list
  : /* 160 */ layout_qualifier_id
  | /* 161 */ layout_qualifier_id_list COMMA layout_qualifier_id
      { orv::glsl::ActLayoutListAppend(state, $$, $1, $3); }
  ;

layout_qualifier_id
  : /* 162 */ IDENTIFIER
      { orv::glsl::ActLayoutId(state, $$, $1); }
  | /* 163 */ IDENTIFIER EQUAL INTCONSTANT
      { orv::glsl::ActLayoutIdValue(state, $$, $1, $3); }
  ;

interpolation_qualifier
  : /* 164 */ SMOOTH
      { orv::glsl::ActInterpolation($$, 1, $1.line); }
  | /* 165 */ FLAT
      { orv::glsl::ActInterpolation($$, 2, $1.line); }
  | /* 166 */ NOPERSPECTIVE
      { orv::glsl::ActInterpolation($$, 3, $1.line); }
  ;

precision_qualifier
  : /* 167 */ DOUBLEPZEV
      { orv::glsl::ActPrecision(state, $$, TK_DOUBLEPZEV, $1.line); }
  | /* 168 */ HIGHP
      { orv::glsl::ActPrecision(state, $$, TK_HIGHP, $1.line); }
  | /* 169 */ MEDIUMP
      { orv::glsl::ActPrecision(state, $$, TK_MEDIUMP, $1.line); }
  | /* 170 */ LOWP
      { orv::glsl::ActPrecision(state, $$, TK_LOWP, $1.line); }
  ;

invariant_qualifier
  : /* 171 */ INVARIANT
      { orv::glsl::ActInvariant($$, $1.line); }
  ;

precise_qualifier
  : /* 172 */ PRECISE
      { orv::glsl::ActPrecise($$, $1.line); }
  ;

memory_qualifier
  : /* 173 */ COHERENT
      { orv::glsl::ActMemory(state, $$, TK_COHERENT, $1.line, false); }
  | /* 174 */ VOLATILE
      { orv::glsl::ActMemory(state, $$, TK_VOLATILE, $1.line, false); }
  | /* 175 */ RESTRICT
      { orv::glsl::ActMemory(state, $$, TK_RESTRICT, $1.line, false); }
  | /* 176 */ READONLY
      { orv::glsl::ActMemory(state, $$, TK_READONLY, $1.line, false); }
  | /* 177 */ WRITEONLY
      { orv::glsl::ActMemory(state, $$, TK_WRITEONLY, $1.line, false); }
  ;

fully_specified_type
  : /* 178 */ type_specifier
  | /* 179 */ type_qualifier type_specifier
      { $$.type = $2.type; if (orv::glsl::ApplyQualifiers(state, $$.type, $1.type, $2.type)) state.SetErrorFlag(); }
  ;

type_memory_qualifier
  : /* 180 */ COHERENT
      { orv::glsl::ActMemory(state, $$, TK_COHERENT, $1.line, true); }
  | /* 181 */ VOLATILE
      { orv::glsl::ActMemory(state, $$, TK_VOLATILE, $1.line, true); }
  | /* 182 */ RESTRICT
      { orv::glsl::ActMemory(state, $$, TK_RESTRICT, $1.line, true); }
  | /* 183 */ READONLY
      { orv::glsl::ActMemory(state, $$, TK_READONLY, $1.line, true); }
  | /* 184 */ WRITEONLY
      { orv::glsl::ActMemory(state, $$, TK_WRITEONLY, $1.line, true); }
  ;

type_specifier
  : /* 185 */ type_specifier_no_prec
      { orv::glsl::ActDefaultPrecision(state, $$, $1); }
  | /* 186 */ type_specifier_no_prec type_memory_qualifier
      { orv::glsl::ActTypeMemory(state, $$, $1, $2); }
  ;

type_specifier_no_prec
  : /* 187 */ type_specifier_nonarray
      { orv::glsl::WarnNonSquareMatrix(state, $1.type.line, $1.type); }
  | /* 188 */ type_specifier_nonarray array_specifier
      { orv::glsl::ActArrayType(state, $$, $1, $2); }
  ;

type_specifier_nonarray
  : /* 189 */ VOID
      { orv::glsl::ActTypeKeyword(state, $$, TK_VOID, $1.line); }
  | /* 190 */ DOUBLE
      { orv::glsl::ActTypeKeyword(state, $$, TK_DOUBLE, $1.line); }
  | /* 191 */ FLOAT
      { orv::glsl::ActTypeKeyword(state, $$, TK_FLOAT, $1.line); }
  | /* 192 */ INT
      { orv::glsl::ActTypeKeyword(state, $$, TK_INT, $1.line); }
  | /* 193 */ BOOL
      { orv::glsl::ActTypeKeyword(state, $$, TK_BOOL, $1.line); }
  | /* 194 */ UINT
      { orv::glsl::ActTypeKeyword(state, $$, TK_UINT, $1.line); }
  | /* 195 */ UNSIGNED INT
      { orv::glsl::ActTypeKeyword(state, $$, TK_UINT, $1.line, true); }
  | /* 196 */ DVEC2
      { orv::glsl::ActTypeKeyword(state, $$, TK_DVEC2, $1.line); }
  | /* 197 */ DVEC3
      { orv::glsl::ActTypeKeyword(state, $$, TK_DVEC3, $1.line); }
  | /* 198 */ DVEC4
      { orv::glsl::ActTypeKeyword(state, $$, TK_DVEC4, $1.line); }
  | /* 199 */ VEC2
      { orv::glsl::ActTypeKeyword(state, $$, TK_VEC2, $1.line); }
  | /* 200 */ VEC3
      { orv::glsl::ActTypeKeyword(state, $$, TK_VEC3, $1.line); }
  | /* 201 */ VEC4
      { orv::glsl::ActTypeKeyword(state, $$, TK_VEC4, $1.line); }
  | /* 202 */ BVEC2
      { orv::glsl::ActTypeKeyword(state, $$, TK_BVEC2, $1.line); }
  | /* 203 */ BVEC3
      { orv::glsl::ActTypeKeyword(state, $$, TK_BVEC3, $1.line); }
  | /* 204 */ BVEC4
      { orv::glsl::ActTypeKeyword(state, $$, TK_BVEC4, $1.line); }
  | /* 205 */ IVEC2
      { orv::glsl::ActTypeKeyword(state, $$, TK_IVEC2, $1.line); }
  | /* 206 */ IVEC3
      { orv::glsl::ActTypeKeyword(state, $$, TK_IVEC3, $1.line); }
  | /* 207 */ IVEC4
      { orv::glsl::ActTypeKeyword(state, $$, TK_IVEC4, $1.line); }
  | /* 208 */ UVEC2
      { orv::glsl::ActTypeKeyword(state, $$, TK_UVEC2, $1.line); }
  | /* 209 */ UVEC3
      { orv::glsl::ActTypeKeyword(state, $$, TK_UVEC3, $1.line); }
  | /* 210 */ UVEC4
      { orv::glsl::ActTypeKeyword(state, $$, TK_UVEC4, $1.line); }
  | /* 211 */ DMAT2
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT2, $1.line); }
  | /* 212 */ DMAT3
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT3, $1.line); }
  | /* 213 */ DMAT4
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT4, $1.line); }
  | /* 214 */ DMAT2X3
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT2X3, $1.line); }
  | /* 215 */ DMAT3X2
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT3X2, $1.line); }
  | /* 216 */ DMAT2X4
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT2X4, $1.line); }
  | /* 217 */ DMAT4X2
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT4X2, $1.line); }
  | /* 218 */ DMAT3X4
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT3X4, $1.line); }
  | /* 219 */ DMAT4X3
      { orv::glsl::ActTypeKeyword(state, $$, TK_DMAT4X3, $1.line); }
  | /* 220 */ MAT2
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT2, $1.line); }
  | /* 221 */ MAT3
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT3, $1.line); }
  | /* 222 */ MAT4
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT4, $1.line); }
  | /* 223 */ MAT2X3
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT2X3, $1.line); }
  | /* 224 */ MAT3X2
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT3X2, $1.line); }
  | /* 225 */ MAT2X4
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT2X4, $1.line); }
  | /* 226 */ MAT4X2
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT4X2, $1.line); }
  | /* 227 */ MAT3X4
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT3X4, $1.line); }
  | /* 228 */ MAT4X3
      { orv::glsl::ActTypeKeyword(state, $$, TK_MAT4X3, $1.line); }
  | /* 229 */ ATOMIC_UINT
      { orv::glsl::ActTypeKeyword(state, $$, TK_ATOMIC_UINT, $1.line); }
  | /* 230 */ SAMPLER1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER1D, $1.line); }
  | /* 231 */ SAMPLER2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2D, $1.line); }
  | /* 232 */ MSSAMPLER2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_MSSAMPLER2D, $1.line); }
  | /* 233 */ SAMPLER3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER3D, $1.line); }
  | /* 234 */ SAMPLERCK
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERCK, $1.line); }
  | /* 235 */ SAMPLERCUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERCUBE, $1.line); }
  | /* 236 */ SAMPLER1DSHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER1DSHADOW, $1.line); }
  | /* 237 */ SAMPLER2DSHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DSHADOW, $1.line); }
  | /* 238 */ SAMPLERCUBESHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERCUBESHADOW, $1.line); }
  | /* 239 */ SAMPLER2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DRECT, $1.line); }
  | /* 240 */ SAMPLER2DRECTSHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DRECTSHADOW, $1.line); }
  | /* 241 */ ISAMPLER1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER1D, $1.line); }
  | /* 242 */ ISAMPLER2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER2D, $1.line); }
  | /* 243 */ ISAMPLER3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER3D, $1.line); }
  | /* 244 */ ISAMPLERCUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLERCUBE, $1.line); }
  | /* 245 */ ISAMPLER2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER2DRECT, $1.line); }
  | /* 246 */ USAMPLER1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER1D, $1.line); }
  | /* 247 */ USAMPLER2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER2D, $1.line); }
  | /* 248 */ USAMPLER3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER3D, $1.line); }
  | /* 249 */ USAMPLERCUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLERCUBE, $1.line); }
  | /* 250 */ USAMPLER2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER2DRECT, $1.line); }
  | /* 251 */ DSAMPLER1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLER1D, $1.line); }
  | /* 252 */ DSAMPLER2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLER2D, $1.line); }
  | /* 253 */ DSAMPLER3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLER3D, $1.line); }
  | /* 254 */ DSAMPLERCUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLERCUBE, $1.line); }
  | /* 255 */ DSAMPLER2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLER2DRECT, $1.line); }
  | /* 256 */ DSAMPLER1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLER1DARRAY, $1.line); }
  | /* 257 */ DSAMPLER2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLER2DARRAY, $1.line); }
  | /* 258 */ SAMPLER1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER1DARRAY, $1.line); }
  | /* 259 */ SAMPLER2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DARRAY, $1.line); }
  | /* 260 */ ISAMPLER1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER1DARRAY, $1.line); }
  | /* 261 */ ISAMPLER2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER2DARRAY, $1.line); }
  | /* 262 */ USAMPLER1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER1DARRAY, $1.line); }
  | /* 263 */ USAMPLER2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER2DARRAY, $1.line); }
  | /* 264 */ SAMPLER1DARRAYSHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER1DARRAYSHADOW, $1.line); }
  | /* 265 */ SAMPLER2DARRAYSHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DARRAYSHADOW, $1.line); }
  | /* 266 */ SAMPLERCUBEARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERCUBEARRAY, $1.line); }
  | /* 267 */ SAMPLERCUBEARRAYSHADOW
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERCUBEARRAYSHADOW, $1.line); }
  | /* 268 */ ISAMPLERCUBEARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLERCUBEARRAY, $1.line); }
  | /* 269 */ USAMPLERCUBEARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLERCUBEARRAY, $1.line); }
  | /* 270 */ SAMPLERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERBUFFER, $1.line); }
  | /* 271 */ ISAMPLERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLERBUFFER, $1.line); }
  | /* 272 */ USAMPLERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLERBUFFER, $1.line); }
  | /* 273 */ DSAMPLERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_DSAMPLERBUFFER, $1.line); }
  | /* 274 */ SAMPLERRENDERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERRENDERBUFFER, $1.line); }
  | /* 275 */ ISAMPLERRENDERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLERRENDERBUFFER, $1.line); }
  | /* 276 */ USAMPLERRENDERBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLERRENDERBUFFER, $1.line); }
  | /* 277 */ SAMPLER2DMS
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DMS, $1.line); }
  | /* 278 */ ISAMPLER2DMS
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER2DMS, $1.line); }
  | /* 279 */ USAMPLER2DMS
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER2DMS, $1.line); }
  | /* 280 */ SAMPLER2DMSARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLER2DMSARRAY, $1.line); }
  | /* 281 */ ISAMPLER2DMSARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLER2DMSARRAY, $1.line); }
  | /* 282 */ USAMPLER2DMSARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLER2DMSARRAY, $1.line); }
  | /* 283 */ SAMPLERVERTEXZEV
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERVERTEXZEV, $1.line); }
  | /* 284 */ ISAMPLERVERTEXZEV
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLERVERTEXZEV, $1.line); }
  | /* 285 */ USAMPLERVERTEXZEV
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLERVERTEXZEV, $1.line); }
  | /* 286 */ SAMPLERVERTEXZEVX
      { orv::glsl::ActTypeKeyword(state, $$, TK_SAMPLERVERTEXZEVX, $1.line); }
  | /* 287 */ ISAMPLERVERTEXZEVX
      { orv::glsl::ActTypeKeyword(state, $$, TK_ISAMPLERVERTEXZEVX, $1.line); }
  | /* 288 */ USAMPLERVERTEXZEVX
      { orv::glsl::ActTypeKeyword(state, $$, TK_USAMPLERVERTEXZEVX, $1.line); }
  | /* 289 */ IMAGE1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE1D, $1.line); }
  | /* 290 */ IMAGE2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE2D, $1.line); }
  | /* 291 */ IMAGE3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE3D, $1.line); }
  | /* 292 */ IMAGE2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE2DRECT, $1.line); }
  | /* 293 */ IMAGECUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGECUBE, $1.line); }
  | /* 294 */ IMAGEBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGEBUFFER, $1.line); }
  | /* 295 */ IMAGE1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE1DARRAY, $1.line); }
  | /* 296 */ IMAGE2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE2DARRAY, $1.line); }
  | /* 297 */ IMAGECUBEARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGECUBEARRAY, $1.line); }
  | /* 298 */ IMAGE2DMS
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE2DMS, $1.line); }
  | /* 299 */ IMAGE2DMSARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IMAGE2DMSARRAY, $1.line); }
  | /* 300 */ IIMAGE1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE1D, $1.line); }
  | /* 301 */ IIMAGE2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE2D, $1.line); }
  | /* 302 */ IIMAGE3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE3D, $1.line); }
  | /* 303 */ IIMAGE2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE2DRECT, $1.line); }
  | /* 304 */ IIMAGECUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGECUBE, $1.line); }
  | /* 305 */ IIMAGEBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGEBUFFER, $1.line); }
  | /* 306 */ IIMAGE1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE1DARRAY, $1.line); }
  | /* 307 */ IIMAGE2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE2DARRAY, $1.line); }
  | /* 308 */ IIMAGECUBEARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGECUBEARRAY, $1.line); }
  | /* 309 */ IIMAGE2DMS
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE2DMS, $1.line); }
  | /* 310 */ IIMAGE2DMSARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_IIMAGE2DMSARRAY, $1.line); }
  | /* 311 */ UIMAGE1D
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE1D, $1.line); }
  | /* 312 */ UIMAGE2D
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE2D, $1.line); }
  | /* 313 */ UIMAGE3D
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE3D, $1.line); }
  | /* 314 */ UIMAGE2DRECT
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE2DRECT, $1.line); }
  | /* 315 */ UIMAGECUBE
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGECUBE, $1.line); }
  | /* 316 */ UIMAGEBUFFER
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGEBUFFER, $1.line); }
  | /* 317 */ UIMAGE1DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE1DARRAY, $1.line); }
  | /* 318 */ UIMAGE2DARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE2DARRAY, $1.line); }
  | /* 319 */ UIMAGECUBEARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGECUBEARRAY, $1.line); }
  | /* 320 */ UIMAGE2DMS
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE2DMS, $1.line); }
  | /* 321 */ UIMAGE2DMSARRAY
      { orv::glsl::ActTypeKeyword(state, $$, TK_UIMAGE2DMSARRAY, $1.line); }
  | /* 322 */ struct_specifier
  | /* 323 */ TYPE_NAME
      { orv::glsl::ActTypeNameSpecifier(state, $$, $1); }
  ;

struct_specifier
  : /* 324 */ STRUCT IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE
      { orv::glsl::ActStructSpecifier(state, $$, $1, &$2, $4); }
  | /* 325 */ STRUCT LEFT_BRACE struct_declaration_list RIGHT_BRACE
      { orv::glsl::ActStructSpecifier(state, $$, $1, nullptr, $3); }
  ;

struct_declaration_list
  : /* 326 */ struct_declaration
  | /* 327 */ struct_declaration_list struct_declaration
      { orv::glsl::ActTypeListConcat(state, $$, $1, $2); }
  ;

struct_declaration
  : /* 328 */ type_specifier struct_declarator_list SEMICOLON
      { orv::glsl::ActStructDeclaration(state, $$, nullptr, $1, $2); }
  | /* 329 */ type_qualifier type_specifier struct_declarator_list SEMICOLON
      { orv::glsl::ActStructDeclaration(state, $$, &$1, $2, $3); }
  ;

struct_declarator_list
  : /* 330 */ struct_declarator
      { orv::glsl::ActTypeListStart($$, $1); }
  | /* 331 */ struct_declarator_list COMMA struct_declarator
      { orv::glsl::ActTypeListAppend($$, $1, $3); }
  ;

struct_declarator
  : /* 332 */ IDENTIFIER
      { orv::glsl::ActStructDeclarator($$, $1, nullptr); }
  | /* 333 */ IDENTIFIER array_specifier
      { orv::glsl::ActStructDeclarator($$, $1, &$2); }
  ;

initializer
  : /* 334 */ assignment_expression
  | /* 335 */ LEFT_BRACE initializer_list RIGHT_BRACE
      { orv::glsl::ActInitializerList(state, $$, $2); }
  | /* 336 */ LEFT_BRACE initializer_list COMMA RIGHT_BRACE
      { orv::glsl::ActInitializerList(state, $$, $2); }
  ;

initializer_list
  : /* 337 */ initializer
  | /* 338 */ initializer_list COMMA initializer
      { orv::glsl::ActInitializerListAppend(state, $$, $1, $3); }
  ;

declaration_statement
  : /* 339 */ declaration
  ;

statement
  : /* 340 */ compound_statement
  | /* 341 */ simple_statement
  ;

simple_statement
  : /* 342 */ declaration_statement
  | /* 343 */ expression_statement
  | /* 344 */ selection_statement
  | /* 345 */ case_label
  | /* 346 */ switch_statement
  | /* 347 */ iteration_statement
  | /* 348 */ jump_statement
  ;

compound_statement
  : /* 349 */ LEFT_BRACE RIGHT_BRACE
      { $$.node = nullptr; }
  | /* 352 */ LEFT_BRACE { orv::glsl::ActOpenBlock(state); } statement_list { orv::glsl::ActCloseBlock(state); } RIGHT_BRACE
      { orv::glsl::ActSequence($$, $3); }
  ;

statement_no_new_scope
  : /* 353 */ compound_statement_no_new_scope
  | /* 354 */ simple_statement
  ;

compound_statement_no_new_scope
  : /* 355 */ LEFT_BRACE RIGHT_BRACE
      { $$.node = nullptr; }
  | /* 356 */ LEFT_BRACE statement_list RIGHT_BRACE
      { orv::glsl::ActSequence($$, $2); }
  ;

statement_list
  : /* 357 */ statement
      { orv::glsl::ActStatementListStart(state, $$, $1); }
  | /* 358 */ statement_list statement
      { orv::glsl::ActStatementListAppend(state, $$, $1, $2); }
  ;

expression_statement
  : /* 359 */ SEMICOLON
      { $$.node = nullptr; }
  | /* 360 */ expression SEMICOLON
  ;

selection_statement
  : /* 362 */ IF LEFT_PAREN expression RIGHT_PAREN { state.statementContexts.push_back(orv::glsl::kContextSelection); } selection_rest_statement
      { orv::glsl::ActIf(state, $$, $1, $3, $6); }
  ;

selection_rest_statement
  : /* 363 */ statement ELSE statement
      { $$.node2 = $3.node; }
  | /* 364 */ statement
      { $$.node2 = nullptr; }
  ;

condition
  : /* 365 */ expression
      { orv::glsl::ActCondition(state, $$, $1); }
  | /* 366 */ fully_specified_type IDENTIFIER EQUAL initializer
      { orv::glsl::ActConditionDeclaration(state, $$, $1, $2, $4); }
  ;

switch_statement
  : /* 368 */ SWITCH LEFT_PAREN expression RIGHT_PAREN LEFT_BRACE { orv::glsl::ActSwitchOpen(state); } switch_statement_list RIGHT_BRACE
      { orv::glsl::ActSwitch(state, $$, $1, $3, $7); }
  ;

switch_statement_list
  : /* 369 */ %empty
      { $$.node = nullptr; }
  | /* 370 */ statement_list
      { orv::glsl::ActSequence($$, $1); }
  ;

case_label
  : /* 371 */ CASE expression COLON
      { orv::glsl::ActCaseLabel(state, $$, $1.line, &$2); }
  | /* 372 */ DEFAULT COLON
      { orv::glsl::ActCaseLabel(state, $$, $1.line, nullptr); }
  ;

iteration_statement
  : /* 374 */ WHILE LEFT_PAREN { orv::glsl::ActLoopOpen(state, orv::glsl::kContextWhile, true); } condition RIGHT_PAREN statement_no_new_scope
      { orv::glsl::ActWhile(state, $$, $1, $4, $6); }
  | /* 376 */ DO { orv::glsl::ActLoopOpen(state, orv::glsl::kContextDo, false); } statement WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON
      { orv::glsl::ActDoWhile(state, $$, $3, $4, $6); }
  | /* 378 */ FOR LEFT_PAREN { orv::glsl::ActLoopOpen(state, orv::glsl::kContextFor, true); } for_init_statement for_rest_statement RIGHT_PAREN statement_no_new_scope
      { orv::glsl::ActFor(state, $$, $1, $2, $4, $5, $7); }
  ;

for_init_statement
  : /* 379 */ expression_statement
  | /* 380 */ declaration_statement
  ;

conditionopt
  : /* 381 */ condition
  | /* 382 */ %empty
      { $$.node = nullptr; }
  ;

for_rest_statement
  : /* 383 */ conditionopt SEMICOLON
      { $$.node2 = nullptr; }
  | /* 384 */ conditionopt SEMICOLON expression
      { $$.node2 = $3.node; }
  ;

jump_statement
  : /* 385 */ CONTINUE SEMICOLON
      { orv::glsl::ActContinue(state, $$, $1.line); }
  | /* 386 */ BREAK SEMICOLON
      { orv::glsl::ActBreak(state, $$, $1.line); }
  | /* 387 */ RETURN SEMICOLON
      { orv::glsl::ActReturn(state, $$, $1.line, nullptr); }
  | /* 388 */ RETURN expression SEMICOLON
      { orv::glsl::ActReturn(state, $$, $1.line, &$2); }
  | /* 389 */ DISCARD SEMICOLON
      { orv::glsl::ActDiscard(state, $$, $1.line); }
  ;

translation_unit_opt
  : /* 390 */ translation_unit
      { state.treeRoot = $1.node; }
  | /* 391 */ %empty
  ;

translation_unit
  : /* 392 */ external_declaration
      { orv::glsl::ActTranslationUnit(state, $$, nullptr, $1); }
  | /* 393 */ translation_unit external_declaration
      { orv::glsl::ActTranslationUnit(state, $$, &$1, $2); }
  ;

external_declaration
  : /* 394 */ function_definition
  | /* 395 */ declaration
  ;

function_definition
  : /* 397 */ function_prototype { orv::glsl::ActBeginFunctionBody(state, $1); } compound_statement_no_new_scope semicolon_opt
      { orv::glsl::ActFunctionDefinition(state, $$, nullptr, $1, $3); }
  | /* 399 */ function_prefix function_prototype { orv::glsl::ActBeginFunctionBody(state, $2); } compound_statement_no_new_scope semicolon_opt
      { orv::glsl::ActFunctionDefinition(state, $$, &$1, $2, $4); }
  ;

semicolon_opt
  : /* 400 */ SEMICOLON
      { $$.node = nullptr; }
  | /* 401 */ %empty
      { $$.node = nullptr; }
  ;

function_prefix
  : /* 402 */ SUBROUTINE LEFT_PAREN type_name_list RIGHT_PAREN
      { orv::glsl::ActSubroutinePrefix($$, $1, $3); }
  | /* 403 */ INLINE
      { $$.type.Reset(); }
  ;

type_name_list
  : /* 404 */ type_name_entry
      { orv::glsl::ActTypeListStart($$, $1); }
  | /* 405 */ type_name_list COMMA type_name_entry
      { orv::glsl::ActTypeListAppend($$, $1, $3); }
  ;

type_name_entry
  : /* 406 */ TYPE_NAME
      { orv::glsl::ActTypeName(state, $$, $1); }
  ;

%%

// The lexer's token codes are the grammar's.
static_assert(int{TK_ATTRIBUTE} == int{orv::glsl::ATTRIBUTE} && int{TK_WHILE} == int{orv::glsl::WHILE});
static_assert(int{TK_IDENTIFIER} == int{orv::glsl::IDENTIFIER} && int{TK_SUB_ASSIGN} == int{orv::glsl::SUB_ASSIGN});
static_assert(int{TK_QUESTION} == int{orv::glsl::QUESTION} && int{TK_PRECISE} == int{orv::glsl::PRECISE});

static int glslyylex(GLSLYYSTYPE* value, orv::glsl::TParseState& state) {
  orv::glsl::TTokenValue token;
  const int code = orv::glsl::CallLexer(token, state);
  std::memset(value, 0, sizeof *value);
  value->line = token.line;
  static_assert(sizeof token.literal == sizeof value->d);
  std::memcpy(&value->d, &token.literal, sizeof token.literal);
  value->symbol = token.symbol;
  if (code == TK_IDENTIFIER || code == TK_TYPE_NAME) state.lastIdentifierName = token.literal.name;
  if (code == TK_LEFT_BRACKET) value->name = state.lastIdentifierName;
  return code > 0 ? code : 0;
}

static void glslyyerror(orv::glsl::TParseState& state, const char* message) {
  const bool exhausted = std::strcmp(message, "memory exhausted") == 0;
  orv::glsl::ReportParseError(state, exhausted ? "parser stack overflow" : "parse error");
}

namespace orv::glsl {

int ParseShader(TParseState& state) { return glslyyparse(state); }

}  // namespace orv::glsl

