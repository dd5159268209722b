!!ARBfp1.0
TEMP R0;
BUF R0, R0, buffer[16];
END
# expect: line 3: invalid buffer unit number
