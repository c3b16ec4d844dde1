// Spectral result -> X, Y, Z: one work item per pixel; every layer adds its
// weights (three floats and a pad per layer) times its value.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void spectral_to_xyz_filter(read_only image2d_array_t input_channels,
                                     write_only image2d_array_t output_channels, __constant float4* coefsXYZ,
                                     __constant uint* wl_indices)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input_channels) || y >= get_image_height(input_channels))
        return;
    const int channel_count = (int)get_image_array_size(input_channels);
    float3 sum = (float3)(0.0f, 0.0f, 0.0f);
    for (int c = 0; c < channel_count; ++c)
        sum += coefsXYZ[c].xyz * read_imagef(input_channels, sampler, (int4)(x, y, (int)wl_indices[c], 0)).x;
    write_imagef(output_channels, (int4)(x, y, 0, 0), (float4)(sum.x, 0.0f, 0.0f, 0.0f));
    write_imagef(output_channels, (int4)(x, y, 1, 0), (float4)(sum.y, 0.0f, 0.0f, 0.0f));
    write_imagef(output_channels, (int4)(x, y, 2, 0), (float4)(sum.z, 0.0f, 0.0f, 0.0f));
}
