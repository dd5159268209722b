!!ARBfp1.0
# expect: line 8: more than one precision hint option
# One fog option passes; the two hints do not.
OPTION ARB_fog_exp2;
OPTION ARB_precision_hint_fastest;
OPTION ARB_precision_hint_nicest;
MOV result.color, fragment.color;
END
