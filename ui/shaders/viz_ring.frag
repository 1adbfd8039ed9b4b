#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

// The block every scene shares, member for member: one set of properties drives any scene.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float level;
    float pulse;
    float time;
    float ease;
    vec4 b0;
    vec4 b1;
    vec4 b2;
    vec4 b3;
    vec4 base;
    vec4 a1;
    vec4 a2;
    vec4 a3;
    float aspect;
};

// A smoothstep that also falls when e0 > e1 (the built-in leaves that case undefined).
float sstep(float e0, float e1, float x)
{
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The shorter side spans -1..1, so circles stay circles.
vec2 centred()
{
    vec2 p = 2.0 * qt_TexCoord0 - vec2(1.0);
    if (aspect >= 1.0)
        p.x *= aspect;
    else
        p.y *= 1.0 / max(aspect, 0.01);
    return p;
}

vec2 turn(vec2 p, float w)
{
    float c = cos(w);
    float s = sin(w);
    return vec2(p.x * c + p.y * s, -p.x * s + p.y * c);
}

float pick4(vec4 v, int k)
{
    if (k == 0) return v.x;
    if (k == 1) return v.y;
    if (k == 2) return v.z;
    return v.w;
}

float bandAt(int i)
{
    int k = i - 4 * (i / 4);
    if (i < 4) return pick4(b0, k);
    if (i < 8) return pick4(b1, k);
    if (i < 12) return pick4(b2, k);
    return pick4(b3, k);
}

// The spectrum read as a smooth curve over 0..15.
float bandSmooth(float t)
{
    float fi = floor(t);
    int i = int(fi);
    int n = int(min(fi + 1.0, 15.0));
    return mix(bandAt(i), bandAt(n), t - fi);
}

float lowE() { return (b0.x + b0.y + b0.z + b0.w) / 4.0; }
float midE() { return (b1.x + b1.y + b1.z + b1.w + b2.x + b2.y + b2.z + b2.w) / 8.0; }
float highE() { return (b3.x + b3.y + b3.z + b3.w) / 4.0; }

// 0 to the right, 1 to the left, the same above and below the axis.
float angleMeasure(vec2 p)
{
    float t01 = (atan(p.y, p.x) + 3.1415927) / 6.2831853;
    return abs(2.0 * t01 - 1.0);
}

vec3 ramp(float m)
{
    vec3 c = mix(a1.rgb, a2.rgb, sstep(0.0, 0.55, m));
    return mix(c, a3.rgb, sstep(0.45, 1.0, m));
}

// A glowing ring swelled by the spectrum along its circumference, a core, a wave on each beat.
void main()
{
    vec2 p = turn(centred(), time * 0.05 * ease);
    float r = length(p);
    float m = angleMeasure(p);
    float b = bandSmooth(15.0 * m);
    float ring = 0.34 + 0.1 * level + 0.2 * b;
    float glow = sstep(0.17, 0.0, abs(r - ring));
    glow = glow * glow * (0.35 + 0.65 * b);
    vec3 c = ramp(m);
    float core = sstep(0.3 + 0.1 * level, 0.0, r) * (0.2 + 0.45 * level);
    float wave = sstep(0.045, 0.0, abs(r - (0.34 + 0.55 * pulse))) * pulse * 0.55;
    vec3 col = base.rgb + c * (glow + 0.7 * core + wave);
    col = col * sstep(1.12, 0.55, r);
    fragColor = vec4(col, 1.0) * qt_Opacity;
}
