// Channel image output: one work item per pixel. The selected layer, times
// the light-quantity factor interpolated from a reduced map, is placed on a
// linear or logarithmic scale and looked up in the colour scale.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t color_sampler = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t qf_sampler = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;

// Natural logarithm (single-precision polynomial); NaN for x <= 0 and NaN.
float fastlog(float x)
{
    if (!(x > 0.0f))
        return NAN;
    x = fmax(x, 1.17549435e-38f);
    int e;
    float m = frexp(x, &e);
    float t;
    if (m < 0.707106781f) {
        e = e - 1;
        t = 2.0f * m - 1.0f;
    } else {
        t = m - 1.0f;
    }
    float p = 7.0376836292e-2f;
    p = fma(p, t, -1.1514610310e-1f);
    p = fma(p, t, 1.1676998740e-1f);
    p = fma(p, t, -1.2420140846e-1f);
    p = fma(p, t, 1.4249322787e-1f);
    p = fma(p, t, -1.6668057665e-1f);
    p = fma(p, t, 2.0000714765e-1f);
    p = fma(p, t, -2.4999993993e-1f);
    p = fma(p, t, 3.3333331174e-1f);
    const float t2 = t * t;
    return t - 0.5f * t2 + t2 * t * p + (float)e * 0.69314718056f;
}

__kernel void convert(read_only image2d_array_t input_channels, write_only image2d_t output_image,
                      read_only image1d_t scale_image, read_only image2d_t quantity_factor_image, uint channelIndex,
                      float logFactor)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int w = get_image_width(input_channels), h = get_image_height(input_channels);
    // A result one pixel wide or high reads the map's single texel there.
    const float u = w > 1 ? (float)x / (float)(w - 1) : 0.5f;
    const float v = h > 1 ? (float)y / (float)(h - 1) : 0.5f;
    const float qf = read_imagef(quantity_factor_image, qf_sampler, (float2)(u, v)).x;
    float value = qf * read_imagef(input_channels, sampler, (int4)(x, y, (int)channelIndex, 0)).x;
    if (logFactor > 0.0f)
        value = value > 0.0f ? 1.0f + fastlog(value) * logFactor : 0.0f;
    else
        value = value > 0.0f ? value : 0.0f;
    write_imageui(output_image, (int2)(x, y), read_imageui(scale_image, color_sampler, value));
}
