// Global Reinhard tone mapping: one work item per pixel. The three colour
// layers are scaled by the curve at the pixel's luminance; every other layer
// is copied as it is.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// ((ke + (Y r)^e) / (1 + (k Y)^e))^str, the ratio taken from the logarithms
// where the powers would overflow.
float reinhardFactor(float lum, float str, float e, float r, float k, float ke)
{
    lum = fmax(lum, 0.0f); // below 0 (or NaN): the factor of black
    const float la = e * log(lum * r);
    const float lb = e * log(k * lum);
    float lq;
    if (lb > 80.0f) {
        const float logNum = la > 80.0f ? la : log(ke + exp(la));
        lq = logNum - lb;
    } else {
        lq = log((ke + exp(la)) / (1.0f + exp(lb)));
    }
    return exp(str * lq);
}

__kernel void reinhard_global_filter_rgb(read_only image2d_array_t input_channels,
                                         write_only image2d_array_t output_channels, uint4 colourCh,
                                         float4 weights, float str, float e, float rcpSqYWhite2, float k,
                                         float k_pow_e)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input_channels) || y >= get_image_height(input_channels))
        return;
    const float c0 = read_imagef(input_channels, sampler, (int4)(x, y, (int)colourCh.x, 0)).x;
    const float c1 = read_imagef(input_channels, sampler, (int4)(x, y, (int)colourCh.y, 0)).x;
    const float c2 = read_imagef(input_channels, sampler, (int4)(x, y, (int)colourCh.z, 0)).x;
    const float lum = weights.x * c0 + weights.y * c1 + weights.z * c2;
    const float f = reinhardFactor(lum, str, e, rcpSqYWhite2, k, k_pow_e);
    const int layers = (int)get_image_array_size(input_channels);
    for (int c = 0; c < layers; ++c) {
        const float v = read_imagef(input_channels, sampler, (int4)(x, y, c, 0)).x;
        const bool colour = c == (int)colourCh.x || c == (int)colourCh.y || c == (int)colourCh.z;
        write_imagef(output_channels, (int4)(x, y, c, 0), (float4)(colour ? v * f : v, 0.0f, 0.0f, 0.0f));
    }
}
