// expect: error(#132) Syntax error: 'float' parse error
float a
float b;
void main() {}
