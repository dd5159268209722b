!!ARBfp1.0
TEMP texture;
END
# expect: line 2: reserved variable name
