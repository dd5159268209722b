// expect: error(#197) Variables with qualifier 'const' must be initialized scale
const float scale;
void main() { gl_Position = vec4(scale); }
