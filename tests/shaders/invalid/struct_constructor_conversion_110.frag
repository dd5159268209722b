// expect: error(#213) Constructor cannot convert parameter 1 from 'int' to 'float'
struct S { float f; int i; };
void main() { S s = S(1, 2); gl_FragColor = vec4(s.f); }
