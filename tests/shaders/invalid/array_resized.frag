// expect: error(#191) Redeclaration of array with size weights
uniform float weights[4];
uniform float weights[5];
void main() { gl_FragColor = vec4(weights[0]); }
