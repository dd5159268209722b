// expect: error(#225) Illegal matrix field selection ab
uniform mat3 m;
void main()
{
    gl_FragColor = vec4(m.ab);
}
