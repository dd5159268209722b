!!ARBfp1.0
TEMP i;
FTOI i, fragment.texcoord[0];
END
# expect: line 3: invalid statement
