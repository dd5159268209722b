// expect: error(#132) Syntax error: 'else' parse error
uniform bool a;
void main()
{
    float x;
    if (a) x = 1.0; else x = 2.0; else x = 3.0;
    gl_FragColor = vec4(x);
}
