// The test of both sections of a carried image or a board's PROM; the section
// checksum itself is part of the image format (image/format.h), which the
// image builder and the simulator's PROM contents share.
#pragma once

// Tests both sections of the carried image at image; returns only when both
// verify, else prints why on standard output and ends the process with status 1.
void VerifyChecksum(const unsigned char* image);

// Whether both sections of the 0x80000 bytes at prom, a mapped PROM or an
// image, have the magic and carry the checksums of their data: the image
// format's one judgement (image/health.h). Prints nothing.
bool sections_valid(const unsigned char* prom);

// Whether each section of the 0x80000 bytes of plain memory at image holds:
// its header has the magic and its data carries the header's checksum. A
// first header of no known board type has no second section (*second false).
void section_checksums(const unsigned char* image, bool* first, bool* second);
