// expect: error(#102) #error  __VERSION__ defined
#version 130
#if defined __VERSION__
#error __VERSION__ defined
#endif
void main() { }
