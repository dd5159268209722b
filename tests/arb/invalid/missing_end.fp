!!ARBfp1.0
MOV result.color, fragment.color;
# expect: line 3: unexpected token
