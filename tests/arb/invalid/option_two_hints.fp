!!ARBfp1.0
OPTION ARB_fog_exp;
OPTION ARB_precision_hint_fastest;
OPTION ARB_precision_hint_nicest;
MOV result.color, fragment.color;
END
# expect: line 7: more than one precision hint option
