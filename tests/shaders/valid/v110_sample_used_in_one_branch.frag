// A sample only one branch reads: it runs there, for whole pixel quads,
// and the other branch gets the matching block.
uniform sampler2D image;
varying vec2 uv;

void main()
{
    vec4 t = texture2D(image, uv);
    if (uv.x > 0.5) {
        if (uv.y > 0.25)
            gl_FragColor = t * 2.0;
        else
            gl_FragColor = t.wzyx;
    } else {
        gl_FragColor = vec4(uv, 0.0, 1.0);
    }
}
