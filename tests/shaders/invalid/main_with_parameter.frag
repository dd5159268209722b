// expect: error(#249) Function cannot take any parameter(s) main
void main(int x)
{
    gl_FragColor = vec4(float(x));
}
