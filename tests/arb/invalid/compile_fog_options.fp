!!ARBfp1.0
# expect: line 7: more than one fog option
# Two fog modes cannot both apply.
OPTION ARB_fog_exp;
OPTION ARB_fog_linear;
MOV result.color, fragment.color;
END
