const int N = 3;
in mediump vec4 c[N]; // comment
/* block */ flat in vec2 vMin , b[ 4 ];
void main(){ gl_FragData[2] = c[0]; }
