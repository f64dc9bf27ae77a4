// The filter's conversion of a CUPS raster stream (RGB, 8 bits per colour) into the
// Kolba monitor's PCL raster stream, with the messages CUPS reads on standard error.
#pragma once

// Reads the raster from inFd and writes the stream to outFd; the filter's exit status.
int ConvertRasterStream(int inFd, int outFd);

// Ends the conversion at the next row (safe from a signal handler).
void CancelRasterConversion();
