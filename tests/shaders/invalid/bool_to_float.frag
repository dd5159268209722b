// expect: error(#160) Cannot convert from 'const bool' to 'highp float'
void main()
{
    float x = true;
    gl_FragColor = vec4(x);
}
