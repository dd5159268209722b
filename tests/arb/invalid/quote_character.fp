!!ARBfp1.0
PARAM c = "red";
END
# expect: line 2: invalid character
