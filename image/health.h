// The one judgement of a PROM's code: whether each of its two sections has
// a header with the magic and data that sum to the header's checksum, and
// if not, why not. The program's listing marks a board by it and
// kelvane-sim shows it, so both always say the same of the same bytes.
// Plain bytes in, like the rest of the format: a mapped PROM is copied out
// first.
#pragma once

#include <stdint.h>

// What one section of an image is like.
struct SectionHealth {
    uint32_t offset; // where its header is
    bool magic;      // the header begins with the magic
    bool inside;     // its length is not negative and its data ends inside the image
    bool sum_holds;  // inside, and the data sums to the header's checksum

    // Whether the section is whole: the magic, and a checksum that holds.
    bool sound() const { return magic && sum_holds; }
};

// What an image's two sections are like: the first at 0, the second where
// the first's type code puts it (0 again, the first once more, for a code
// that is no board type's).
struct PromHealth {
    SectionHealth first;
    SectionHealth second;

    // Whether the image's code is whole: both sections sound.
    bool sound() const { return first.sound() && second.sound(); }
};

// Judges the section whose header is at image + offset, in the image of
// PROM_IMAGE_SIZE bytes at image; its sum is taken only when its data lies
// inside the image, so nothing outside the image is read.
SectionHealth judge_section(const unsigned char* image, uint32_t offset);

// Judges both sections of the PROM_IMAGE_SIZE bytes at image.
PromHealth judge_prom(const unsigned char* image);

// Why an image is not sound, in words, for the first section that is not
// and its first fault: "the second section's checksum does not hold"; null
// for a sound image.
const char* prom_health_reason(const PromHealth& h);
