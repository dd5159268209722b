%{
// Grammar of IL text; reductions write the IL token stream.
#include <cstdint>
#include <cstring>

#include "ilasm/assembler.h"
#include "ilasm/operands.h"
#include "ilasm/opcode_table.h"
%}

%require "3.8"
%define api.pure full
%define api.prefix {tamsel_pp}
%define api.token.prefix {TK_}
%define api.value.type {tamsel::Value}
%parse-param {tamsel::Assembler& as}
%lex-param {tamsel::Assembler& as}

%code requires {
#include "ilasm/assembler.h"
}

%code {
namespace {
int tamsel_pplex(tamsel::Value* value, tamsel::Assembler& as) { return as.Lex(value); }
void tamsel_pperror(tamsel::Assembler& as, const char* message) { as.ReportParseError(message); }
}  // namespace
#define ABORT_UNLESS(ok) do { if (!(ok)) YYABORT; } while (0)
}

%token Kw_relop 257 Kw_zeroop 258 Kw_divcomp 259 Kw_cmpval 260 Kw_id 261 Kw_sampler 262 Kw_fmt 263
%token Kw_type 264 Kw_restype 265 Kw_mat 266 Kw_access 267 Kw_uint 268 Kw_coordtype 269 Kw_comp 270
%token Kw_aoff 271 Kw_error 272 Kw_ras 273 Kw_uav 274 Kw_size 275 Kw_cached 276 Kw_uncached 277
%token Kw_stride 278 Kw_length 279 Kw_arena 280 Kw_prt 281 Kw_clamp 282 Kw_lwe 283 Kw_signed 284
%token Kw_value 285 Kw_unroll 286 Kw_addr_mode 287 Kw_aligned 288 Kw_inst64 289 Kw_out 290 Kw_in 291
%token Kw_outline 292
%token SHADER_TYPE_VS 293 SHADER_TYPE_CS 294 SHADER_TYPE_PS 295 SHADER_TYPE_GS 296 SHADER_TYPE_HS 297
%token SHADER_TYPE_DS 298
%token OPCODE 299 OPCODE_SPECIAL_OP 300 OPCODE_SPECIAL_DEF 301 OPCODE_DCL_1TO3_INT 302 OPCODE_NO_OPS 303
%token OPCODE_NO_OPS_DCLRESOURCE 304 OPCODE_DCL_IOPUT 305 OPCODE_DCL_STRUCT_LDS 306 OPCODE_DCL_TS 307
%token OPCODE_DCL_STRUCT_GDS 308 OPCODE_DCL_FUNCTION_TABLE 309 OPCODE_DCL_INTERFACE_PTR 310
%token OPCODE_FCALL 311 OPCODE_DCL_GWS_THREAD_COUNT 312 OPCODE_DCL_SEMAPHORE 313 OPCODE_INIT_SEMAPHORE 314
%token OPCODE_SEMAPHORE 315
%token REG 316 INDIRECTREG 317 REG_LOOPADDR 318 REG_BASEADDR 319 ITEMP 320 PTEMP 321 GTEMP 322
%token CONSTBUFF 323 ICONSTBUFF 324 INTEGER_LITERAL 325 DCL_LITERAL 326 DCL_IMMED_CONST 327
%token CONTROLOP 328 PRIMOD 329 SECMOD 330 SHIFT_SCALE 331 ROUND_MODIFIER 332 DENORM_MODIFIER 333
%token DST_SIZE_MODIFIER 334 CLAMP 335 SRC_MOD 336 ELEM_FMT 337 EXTRESTYPE 338 UINTEGER_LITERAL 339
%token CONTROL_BIT_FLAG 340 PRECISE_OP 341 DATA_SIZE 342 ACCESS_TYPE 343 MASK_SWIZZLE 344 MASK_TAIL 345
%token COMMENT_STRING 346 CMPVALUE 347 FLOAT_LITERAL 348 RT 349 MP 350
%token IOOPCODE10 1001 IOOPCODE11 1002 IOOPCODE12 1003 IOOPCODE13 1004 IOOPCODE14 1005 IOOPCODE15 1006
%token IOOPCODE16 1007 Kw_defmacro 1008 Kw_mcall 1009 OPCODE10 1010 OPCODE11 1011 OPCODE12 1012
%token OPCODE13 1013 OPCODE14 1014 OPCODE00 1015 OPCODE00L 1016 OPCODE01 1017 OPCODE01L 1018
%token OPCODE02 1019 OPCODE03 1020 OPCODE04 1021 OPCODE00INT 1022 OPCODE00FMT4 1023

%%

program
  : statements  { as.macros.clear(); if (as.syntaxErrors) YYABORT; }
  ;

statements
  : statement
  | statements statement
  ;

statement
  : shader_version  { as.EndStatement(); }
  | instruction     { as.ClearInstruction(); as.EndStatement(); }
  | error           { as.ClearInstruction(); as.EndStatement(); }
  ;

/* Shader header */

shader_version
  : shader_type version shader_props  {
      as.ctx.EmitToken(0);
      as.ctx.EmitToken($2.u | ($1.u << 16) | $3.u); }
  ;

shader_type
  : SHADER_TYPE_VS  { $$.u = 0; }
  | SHADER_TYPE_PS  { $$.u = 1; }
  | SHADER_TYPE_GS  { $$.u = 2; }
  | SHADER_TYPE_CS  { $$.u = 3; }
  | SHADER_TYPE_DS  { $$.u = 5; }
  | SHADER_TYPE_HS  { $$.u = 4; }
  ;

version
  : %empty  { $$.u = 0x200; }
  | '_' INTEGER_LITERAL '_' INTEGER_LITERAL  {
      ABORT_UNLESS(as.FieldFits($2.u, 8, "major version") && as.FieldFits($4.u, 8, "minor version"));
      $$.u = (($2.u & 0xFF) << 8) | ($4.u & 0xFF); }
  ;

shader_props
  : %empty                     { $$.u = 0; }
  | shader_props shader_prop   { $$.u = $1.u | $2.u; }
  ;

shader_prop
  : RT  { $$.u = 0x2000000; }
  | MP  { $$.u = 0x1000000; }
  ;

/* Instructions */

instruction
  : opcode dest source_operands
  | opcode label
  | op00 prefix_op cps finish_opcode
  | op01 prefix_op cps finish_opcode src
  | op02 prefix_op cps finish_opcode src ',' src
  | op03 prefix_op cps finish_opcode src ',' src ',' src
  | op04 prefix_op cps finish_opcode src ',' src ',' src ',' src
  | op10 prefix_op cps finish_opcode dest
  | op11 prefix_op cps finish_opcode dest ',' src
  | op12 prefix_op cps finish_opcode dest ',' src ',' src
  | op13 prefix_op cps finish_opcode dest ',' src ',' src ',' src
  | op14 prefix_op cps finish_opcode dest ',' src ',' src ',' src ',' src
  | op00fmt4 cps prefix_op finish_opcode format4
  | op00l cps prefix_op finish_opcode label
  | op01l cps prefix_op finish_opcode src ',' label
  | op00int prefix_op finish_opcode
  | io10 prefix_op io_controls finish_opcode dest
  | io11 prefix_op io_controls finish_opcode dest ',' src
  | io12 prefix_op io_controls finish_opcode dest ',' src ',' src
  | io13 prefix_op io_controls finish_opcode dest ',' src ',' src ',' src
  | io14 prefix_op io_controls finish_opcode dest ',' src ',' src ',' src ',' src
  | io15 prefix_op io_controls finish_opcode dest ',' src ',' src ',' src ',' src ',' src
  | io16 prefix_op io_controls finish_opcode dest ',' src ',' src ',' src ',' src ',' src ',' src
  | no_ops_head cps           { ABORT_UNLESS(as.EmitNoOps($1.u, false, 0)); }
  | no_ops_head cps elem_fmt  { ABORT_UNLESS(as.EmitNoOps($1.u, true, $3.u)); }
  | OPCODE_DCL_TS             { as.ctx.EmitToken($1.u); }
  | dclres_head cps elem_fmt elem_fmt elem_fmt elem_fmt  {
      as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF));
      as.ctx.EmitToken($3.u | $4.u | $5.u | $6.u); }
  | opcode_special source_operands1
  | opcode_dcl_dst_only dest
  | DCL_LITERAL { as.ctx.EmitToken($1.u); } dcl_literal_rest
  | DCL_IMMED_CONST { as.ctx.EmitToken($1.u | 0x80000000u); } '=' def_immed_list
  | opcode_def dest ',' def_literal_list
  | OPCODE_DCL_STRUCT_LDS cps INTEGER_LITERAL ',' INTEGER_LITERAL  {
      as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF)); as.ctx.EmitToken($3.u); as.ctx.EmitToken($5.u); }
  | OPCODE_DCL_STRUCT_GDS cps INTEGER_LITERAL ',' INTEGER_LITERAL  {
      as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF)); as.ctx.EmitToken($3.u); as.ctx.EmitToken($5.u); }
  | OPCODE_DCL_FUNCTION_TABLE cps '=' def_list  {
      as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF)); as.EmitDefList(); }
  | OPCODE_DCL_INTERFACE_PTR cps '[' INTEGER_LITERAL ']' '[' INTEGER_LITERAL ']' '=' def_list  {
      as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF)); as.ctx.EmitToken($4.u); as.ctx.EmitToken($7.u);
      as.EmitDefList(); }
  | OPCODE_DCL_GWS_THREAD_COUNT INTEGER_LITERAL  { as.ctx.EmitToken($1.u); as.ctx.EmitToken($2.u); }
  | OPCODE_DCL_SEMAPHORE Kw_id '(' INTEGER_LITERAL ')' semaphore_specs  {
      ABORT_UNLESS(as.FieldFits($4.u, 10, "semaphore id"));
      as.ctx.EmitToken(as.ins.controlBits | (($4.u & 0x3FF) << 16) | ($6.u ? (1u << 26) : 0u) | ($1.u & 0xFFFF)); }
  | OPCODE_INIT_SEMAPHORE Kw_id '(' INTEGER_LITERAL ')' Kw_value '(' INTEGER_LITERAL ')'  {
      ABORT_UNLESS(as.FieldFits($4.u, 10, "semaphore id"));
      as.ctx.EmitToken(as.ins.controlBits | (($4.u & 0x3FF) << 16) | ($1.u & 0xFFFF));
      as.ctx.EmitToken($8.u); }
  | OPCODE_SEMAPHORE Kw_id '(' INTEGER_LITERAL ')'  {
      ABORT_UNLESS(as.FieldFits($4.u, 10, "semaphore id"));
      as.ctx.EmitToken(as.ins.controlBits | (($4.u & 0x3FF) << 16) | ($1.u & 0xFFFF)); }
  | OPCODE_DCL_1TO3_INT INTEGER_LITERAL ',' INTEGER_LITERAL ',' INTEGER_LITERAL  {
      as.ctx.EmitToken($1.u | 0x30000); as.ctx.EmitToken($2.u); as.ctx.EmitToken($4.u); as.ctx.EmitToken($6.u); }
  | OPCODE_DCL_1TO3_INT INTEGER_LITERAL ',' INTEGER_LITERAL  {
      as.ctx.EmitToken($1.u | 0x20000); as.ctx.EmitToken($2.u); as.ctx.EmitToken($4.u); }
  | OPCODE_DCL_1TO3_INT INTEGER_LITERAL  { as.ctx.EmitToken($1.u | 0x10000); as.ctx.EmitToken($2.u); }
  | opcode_fcall src ',' label
  | defmacro
  | macrocall
  | COMMENT_STRING  { as.ctx.EmitString($1.text, $1.len); }
  ;

/* Heads: make the row current before the next token is scanned. */
op00     : OPCODE00      { as.MakeRowCurrent($1.u); } ;
op01     : OPCODE01      { as.MakeRowCurrent($1.u); } ;
op02     : OPCODE02      { as.MakeRowCurrent($1.u); } ;
op03     : OPCODE03      { as.MakeRowCurrent($1.u); } ;
op04     : OPCODE04      { as.MakeRowCurrent($1.u); } ;
op10     : OPCODE10      { as.MakeRowCurrent($1.u); } ;
op11     : OPCODE11      { as.MakeRowCurrent($1.u); } ;
op12     : OPCODE12      { as.MakeRowCurrent($1.u); } ;
op13     : OPCODE13      { as.MakeRowCurrent($1.u); } ;
op14     : OPCODE14      { as.MakeRowCurrent($1.u); } ;
op00fmt4 : OPCODE00FMT4  { as.MakeRowCurrent($1.u); } ;
op00l    : OPCODE00L     { as.MakeRowCurrent($1.u); } ;
op01l    : OPCODE01L     { as.MakeRowCurrent($1.u); } ;
io10     : IOOPCODE10    { as.MakeRowCurrent($1.u); } ;
io11     : IOOPCODE11    { as.MakeRowCurrent($1.u); } ;
io12     : IOOPCODE12    { as.MakeRowCurrent($1.u); } ;
io13     : IOOPCODE13    { as.MakeRowCurrent($1.u); } ;
io14     : IOOPCODE14    { as.MakeRowCurrent($1.u); } ;
io15     : IOOPCODE15    { as.MakeRowCurrent($1.u); } ;
io16     : IOOPCODE16    { as.MakeRowCurrent($1.u); } ;

op00int
  : op00int_head cps INTEGER_LITERAL  {
      ABORT_UNLESS(as.FieldFits($3.u, 16, "opcode argument"));
      as.ins.controlBits |= $3.u << 16; }
  ;
op00int_head : OPCODE00INT  { as.MakeRowCurrent($1.u); } ;

opcode
  : OPCODE clear_op cps  { as.ins.keyword = $1.u; as.EmitKeywordOpcode($1.u); }
  ;
clear_op : %empty  { as.ClearInstruction(); } ;

no_ops_head : OPCODE_NO_OPS  { as.ins.keyword = $1.u; $$ = $1; } ;
dclres_head : OPCODE_NO_OPS_DCLRESOURCE  { as.ins.keyword = $1.u; $$ = $1; } ;

opcode_special
  : OPCODE_SPECIAL_OP cps  { as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF)); }
  ;
opcode_fcall
  : OPCODE_FCALL cps  { as.ctx.EmitToken(as.ins.controlBits | ($1.u & 0xFFFF)); }
  ;
opcode_dcl_dst_only
  : OPCODE_DCL_IOPUT cps  {
      uint32_t bits = as.ins.controlBits;
      if (!as.ins.sysValueGiven) bits |= 0x60000;
      as.ctx.EmitToken(bits | ($1.u & 0xFFFF)); }
  ;
opcode_def
  : OPCODE_SPECIAL_DEF  { as.ctx.EmitToken($1.u); as.scan.floatFlag = true; }
  ;

finish_opcode : %empty  { as.FinishOpcode(); } ;

prefix_op
  : %empty
  | PRECISE_OP  { as.ins.precise = $1.u; }
  ;

format4
  : elem_fmt elem_fmt elem_fmt elem_fmt  { as.ctx.EmitToken($1.u | $2.u | $3.u | $4.u); }
  ;

elem_fmt
  : Kw_fmt '(' ELEM_FMT ')'  { as.ins.elemFormat = $3.u; $$.u = $3.u << $1.u; }
  ;

label
  : INTEGER_LITERAL  { as.ctx.EmitToken($1.u); }
  ;

source_operands
  : %empty
  | source_operands ',' src
  ;

source_operands1
  : src
  | source_operands1 ',' src
  ;

dcl_literal_rest
  : src ',' def_literal_list
  | def_literal
  ;

def_literal_list
  : def_literal
  | def_literal_list ',' def_literal
  ;

def_immed_list
  : def_literal
  | def_immed_list def_literal
  ;

def_literal
  : INTEGER_LITERAL   { as.ctx.EmitToken($1.u); }
  | UINTEGER_LITERAL  { as.ctx.EmitToken($1.u); }
  | FLOAT_LITERAL     { as.ctx.EmitToken($1.u); }
  | MASK_SWIZZLE      { as.EmitSwizzleLiteral($1.text, $1.len); }
  ;

def_list
  : def_brace
  | def_list def_brace
  ;

def_brace
  : '{' def_items '}'
  ;

def_items
  : %empty
  | INTEGER_LITERAL                { ABORT_UNLESS(as.AddDefItem($1.u)); }
  | def_items ',' INTEGER_LITERAL  { ABORT_UNLESS(as.AddDefItem($3.u)); }
  ;

semaphore_specs
  : %empty                     { $$.u = 0; }
  | semaphore_specs Kw_signed  { $$.u = 1; }
  ;

/* Control specifiers */

cps
  : %empty
  | cps cps_item  { as.ins.firstSpecifier = false; }
  ;

cps_item
  : CONTROLOP         { as.ins.controlBits |= $1.u; }
  | control_bit_flags { as.ins.controlBits |= $1.u; }
  | Kw_uint           { as.ins.controlBits |= $1.u; }
  | control_start '(' cps_item opt_second ')'
  | PRIMOD            { as.ins.ioControls |= $1.u; as.ins.hasIoControls = true; }
  | SECMOD            { as.ins.secondaryWord |= $1.u; as.ins.hasSecondary = true; }
  | EXTRESTYPE        { as.ins.resourceTypeWord = $1.u; as.ins.hasResourceType = true; }
  | Kw_type '(' CONTROLOP ')'  { as.ins.controlBits |= $3.u; as.ins.resourceType = $3.u >> 24; }
  | Kw_type '(' CONTROLOP ',' CONTROLOP ')'  { as.ins.controlBits |= $3.u | $5.u; }
  | Kw_access '(' ACCESS_TYPE ')'       { as.ins.accessType = $3.u; }
  | Kw_length '(' INTEGER_LITERAL ')'   { as.ins.length = $3.u; }
  | Kw_stride '(' INTEGER_LITERAL ')'   { as.ins.stride = $3.u; as.ins.strideGiven = true; }
  | Kw_cached    { as.ins.cached = true; }
  | Kw_uncached  { as.ins.uncached = true; }
  | Kw_aligned   { as.ins.aligned = true; }
  | Kw_arena     { as.ins.arena = true; }
  | Kw_id '(' INTEGER_LITERAL ')'       { ABORT_UNLESS(as.SpecifierId($3.u)); }
  | Kw_size '(' DATA_SIZE ')'           { as.ins.controlBits |= $3.u << 26; }
  | CMPVALUE     { as.ins.controlBits |= tamsel::CompareValueBits($1.u); }
  | Kw_unroll '(' INTEGER_LITERAL ')'   { ABORT_UNLESS(as.Unroll($3.u)); }
  | Kw_addr_mode '(' INTEGER_LITERAL ')'  { if ($3.u == 64) as.ins.addrMode64 = true; }
  | Kw_inst64    { as.ins.inst64 = true; }
  ;

control_bit_flags
  : CONTROL_BIT_FLAG                        { $$.u = $1.u; }
  | control_bit_flags '|' CONTROL_BIT_FLAG  { $$.u = $1.u | $3.u; }
  ;

control_start
  : Kw_relop    { as.ins.requiredControls &= ~0x80u;   as.scan.pending |= tamsel::kPendRelop; }
  | Kw_zeroop   { as.ins.requiredControls &= ~0x2u;    as.scan.pending |= tamsel::kPendZeroop; }
  | Kw_divcomp  { as.scan.pending |= tamsel::kPendDivcomp; }
  | Kw_cmpval   { as.ins.requiredControls &= ~0x100u;  as.scan.pending |= tamsel::kPendCmpval; }
  | Kw_mat      { as.ins.requiredControls &= ~0x8000u; as.scan.pending |= tamsel::kPendMatrix; }
  ;

opt_second
  : %empty
  | ',' cps_item
  ;

/* IO controls of resource operations */

io_controls
  : io_control
  | io_controls io_control
  ;

io_control
  : Kw_type '(' INTEGER_LITERAL ')'       { }
  | Kw_id '(' INTEGER_LITERAL ')'         {
      ABORT_UNLESS(as.FieldFits($3.u, 8, "resource id")); as.ins.controlBits |= $3.u << 16; }
  | Kw_cached    { as.ins.cached = true; }
  | Kw_uncached  { as.ins.uncached = true; }
  | Kw_aligned   { as.ins.aligned = true; }
  | Kw_size '(' DATA_SIZE ')'             { as.ins.controlBits = (as.ins.controlBits & ~(3u << 26)) | (($3.u & 3) << 26); }
  | Kw_ras       { as.ins.controlBits |= 0x1000000; }
  | Kw_uint      { as.ins.controlBits |= (as.ins.opcodeWord & 0xFFFF) == 200 ? (1u << 25) : (1u << 24); }
  | Kw_restype '(' EXTRESTYPE ')'         { as.ins.resourceTypeWord = $3.u; as.ins.hasResourceType = true; }
  | Kw_sampler '(' INTEGER_LITERAL ')'    {
      ABORT_UNLESS(as.FieldFits($3.u, 4, "sampler id")); as.ins.controlBits |= $3.u << 24; }
  | Kw_coordtype '(' PRIMOD ')'           { as.ins.ioControls |= $3.u; as.ins.hasIoControls = true; }
  | Kw_comp '(' PRIMOD ')'                { as.ins.ioControls |= $3.u; as.ins.hasIoControls = true; }
  | Kw_uav   { as.ins.ioControls |= 0x10; as.ins.hasIoControls = true; }
  | Kw_prt   { as.ins.ioControls |= 0x20; as.ins.hasIoControls = true; }
  | Kw_clamp { as.ins.ioControls |= 0x40; as.ins.hasIoControls = true; }
  | Kw_lwe   { as.ins.ioControls |= 0x80; as.ins.hasIoControls = true; }
  | Kw_aoff '(' INTEGER_LITERAL ',' INTEGER_LITERAL ',' INTEGER_LITERAL ')'  {
      as.ins.offsetWord = ($3.u & 0xFF) | (($5.u & 0xFF) << 8) | (($7.u & 0xFF) << 16);
      as.ins.hasOffset = true; }
  ;

/* Macros */

defmacro
  : Kw_defmacro '(' INTEGER_LITERAL ')' Kw_out '(' INTEGER_LITERAL ')' Kw_in '(' INTEGER_LITERAL ')' opt_outline  {
      ABORT_UNLESS(as.DefineMacro($1.u, $3.u, $7.u, $11.u, $13.u != 0)); }
  ;

opt_outline
  : %empty      { $$.u = 0; }
  | Kw_outline  { $$.u = 1; }
  ;

macrocall
  : macrostart '(' macro_dests ')' ',' '(' macro_sources ')'  {
      as.ctx.PatchToken(as.mcallPlaceholder, ((as.mcallDests & 0x3FFF) << 16) | (as.mcallSources & 0xFFFF)); }
  ;

macrostart
  : Kw_mcall '(' INTEGER_LITERAL ')'  { ABORT_UNLESS(as.StartMacroCall($1.u, $3.u)); }
  ;

macro_dests
  : %empty
  | macro_dest_list
  ;
macro_dest_list
  : dest                      { ++as.mcallDests; }
  | macro_dest_list ',' dest  { ++as.mcallDests; }
  ;
macro_sources
  : %empty
  | macro_source_list
  ;
macro_source_list
  : src                        { ++as.mcallSources; }
  | macro_source_list ',' src  { ++as.mcallSources; }
  ;

/* Operands */

src
  : src_register src_mods       { ABORT_UNLESS(tamsel::EmitSourcePlain(as, $1.u, $2.u)); }
  | indirect_register src_mods  { ABORT_UNLESS(tamsel::EmitSourceIndexed(as, $1.u, $2.u)); }
  | label
  | indirect_buffer src_mods    { ABORT_UNLESS(tamsel::EmitSourceBuffer(as, $2.u)); }
  ;

src_register
  : REG           { $$ = $1; }
  | REG_BASEADDR  { $$ = $1; }
  ;

indirect_register
  : INDIRECTREG rel_expr ']'                     { $$ = $1; }
  | INDIRECTREG rel_expr ']' '[' rel_expr ']'    { $$ = $1; }
  ;

indirect_buffer
  : buffer_reg '[' rel_expr ']'
  | buffer_reg INTEGER_LITERAL  { as.BareBufferIndex($2.u); }
  ;

buffer_reg
  : PTEMP       { as.BufferRegister(37, $1.u); }
  | GTEMP       { as.BufferRegister(38, $1.u); }
  | ITEMP       { as.BufferRegister(30, $1.u); }
  | CONSTBUFF   { as.BufferRegister(31, $1.u); }
  | ICONSTBUFF  { as.BufferRegister(35, $1.u); }
  ;

rel_expr
  : address_register '+' INTEGER_LITERAL  { as.IndexOffset($3.u, true); }
  | INTEGER_LITERAL                       { as.IndexOffset($1.u, false); }
  | address_register                      { as.IndexDone(); }
  ;

address_register
  : REG_LOOPADDR           { as.LoopAddress(); }
  | REG_BASEADDR src_mods  { as.BaseAddress($2.u); }
  | REG MASK_SWIZZLE       { as.RegisterAddress($1.u, $2.text, $2.len); }
  ;

src_mods
  : %empty             { $$.u = 0; }
  | src_mods src_mod   { $$.u = $1.u | $2.u; as.op.hasSourceModifier = true; }
  ;

src_mod
  : SHIFT_SCALE   { $$.u = 0x40000; }
  | SRC_MOD       { $$.u = $1.u; }
  | MASK_SWIZZLE  { $$.u = tamsel::SwizzleSelectors($1.text, $1.len); as.op.hasExplicitSwizzle = true; }
  | Kw_clamp      { $$.u = 0x1000000; }
  ;

dest
  : inst_mods dst_register dst_mod       { ABORT_UNLESS(tamsel::EmitDestPlain(as, $1.u, $2.u, $3.u)); }
  | indirect_buffer dst_mod              { ABORT_UNLESS(tamsel::EmitDestBuffer(as, $2.u)); }
  | inst_mods indirect_register dst_mod  { ABORT_UNLESS(tamsel::EmitDestIndexed(as, $1.u, $2.u, $3.u)); }
  ;

dst_register
  : REG           { $$ = $1; }
  | REG_BASEADDR  { $$ = $1; }
  ;

inst_mods
  : %empty         { $$.u = 0; }
  | inst_mod_list  { $$.u = $1.u | 1; }
  ;

inst_mod_list
  : inst_mod                 { $$.u = $1.u; }
  | inst_mod_list inst_mod   { $$.u = $1.u | $2.u; }
  ;

inst_mod
  : SHIFT_SCALE        { $$.u = $1.u << 9; }
  | ROUND_MODIFIER     { $$.u = $1.u << 13; }
  | DENORM_MODIFIER    { $$.u = $1.u << 16; }
  | DST_SIZE_MODIFIER  { $$.u = $1.u << 19; }
  | CLAMP              { $$.u = $1.u << 8; }
  ;

dst_mod
  : %empty          { $$.u = 0; }
  | mask mask_tail  { uint32_t m = 0; ABORT_UNLESS(tamsel::ParseDestMask(as, &m)); $$.u = m; }
  ;

mask
  : MASK_SWIZZLE  { as.SetMaskText($1.text, $1.len); }
  ;

mask_tail
  : %empty
  | MASK_TAIL     { as.SetMaskTail($1.text, $1.len); }
  ;

%%

namespace tamsel {

int Assembler::Parse() {
  int result = tamsel_ppparse(*this);
  if (result == 0 && syntaxErrors) return syntaxErrors;
  return result;
}

}  // namespace tamsel
