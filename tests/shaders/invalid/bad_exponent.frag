// expect: error(#84) Syntax error ERROR___ERROR_IN_EXPONENT
void main() { float x = 1.0e; }
