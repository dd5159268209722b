// Derivatives of the window position and of values computed from varyings,
// with abs, sign and fwidth of them.
varying vec4 v;
void main()
{
    float t = v.x * v.y + v.z;
    vec4 edges = vec4(dFdx(gl_FragCoord.x), dFdy(gl_FragCoord.y), dFdy(gl_FragCoord.w), fwidth(gl_FragCoord.xy).x);
    vec4 slopes = vec4(abs(dFdx(t)), sign(dFdy(t * 2.0)), abs(dFdy(sin(t))), sign(dFdx(gl_FragCoord.x)));
    gl_FragColor = edges + slopes + vec4(fwidth(v.xy), fwidth(v.x * v.w), abs(dFdy(v.w)));
}
