!!ARBfp1.0
OPTION ARB_fog_exp
MOV result.color, fragment.color;
END
# expect: line 3: unexpected token
