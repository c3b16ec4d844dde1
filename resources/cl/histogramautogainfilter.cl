// Histogram of log2 luminance in 1/30 stop bins (6001 counters, bin 0 never
// used): one work item per pixel. Luminances not above 0, infinite or NaN are
// not counted.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void histo_rgb(read_only image2d_array_t input_channels, __global uint* output_histo, uint4 rgb_ch,
                        float4 weights)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input_channels) || y >= get_image_height(input_channels))
        return;
    const float r = read_imagef(input_channels, sampler, (int4)(x, y, (int)rgb_ch.x, 0)).x;
    const float g = read_imagef(input_channels, sampler, (int4)(x, y, (int)rgb_ch.y, 0)).x;
    const float b = read_imagef(input_channels, sampler, (int4)(x, y, (int)rgb_ch.z, 0)).x;
    const float lum = weights.x * r + weights.y * g + weights.z * b;
    if (!(lum > 0.0f) || isinf(lum))
        return;
    const int bin = clamp((int)floor(log2(lum) * 30.0f) + 3001, 1, 6000);
    atomic_inc(&output_histo[bin]);
}
