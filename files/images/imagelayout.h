#pragma once

// Layout bits of the rows handed to the JPEG and PNG writers.
enum ImageLayout : int
{
    LayoutBgr = 1,       // colour samples in the order B, G, R
    LayoutSwapBytes = 2, // 16-bit samples in little-endian order (PNG only)
    LayoutFiller = 4,    // four samples per pixel, the fourth ignored
};
