// What every fuzz target shares: the libFuzzer entry point, and the PROM
// image a target builds from its input. In the fuzz build libFuzzer calls the
// entry; in every other build replay_main.cpp feeds it the seed corpus and
// the saved findings, so each finding stays an ordinary test case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A 512 KiB PROM image, erased (0xFF), with the input laid into it: bytes
// 0..31 are the first section header, 32..63 the second header (written at
// both second-section offsets, 0x40000 and 0x70000), the rest the first
// section's data from offset 32. Short inputs leave the remainder erased.
std::vector<unsigned char> image_from_input(const std::uint8_t* data, std::size_t size);
