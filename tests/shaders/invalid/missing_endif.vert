// expect: error(#92) Syntax error #endif missing!! Compilation stopped
#if 1
void main() {}
