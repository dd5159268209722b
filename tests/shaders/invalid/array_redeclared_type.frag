// expect: error(#192) Redeclaration of array with a different type weights
uniform float weights[];
uniform int weights[4];
void main() { gl_FragColor = vec4(1.0); }
