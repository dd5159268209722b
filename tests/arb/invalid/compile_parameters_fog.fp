!!ARBfp1.0
# expect: line 7: too many program parameters
# A fog option keeps two parameters.
OPTION ARB_fog_exp;
PARAM p[255] = { program.local[0..254] };
MOV result.color, p[0];
END
