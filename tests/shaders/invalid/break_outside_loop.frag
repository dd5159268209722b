// expect: error(#318) 'break' can be used only in loops and switch statements
void main()
{
    gl_FragColor = vec4(1.0);
    break;
}
