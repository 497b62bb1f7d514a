// Firmware images for the simulated boards, made by the image builder.
#include "sim/description/prom_image.h"

#include "image/board_types.h"
#include "image/builder.h"

namespace sim {
namespace {

// Second sections are small: a power-on self test beside the boot firmware.
constexpr std::uint32_t SECOND_SECTION_LENGTH = 0x6000;
// The first section stops short of the second header, leaving erased bytes
// between them, as a linker-padded firmware does.
constexpr std::uint32_t FIRST_SECTION_GAP = 0x2000;

} // namespace

int image_type_code(std::string_view t) {
    // A memory board runs the CPU board's firmware, as the update program
    // takes it.
    const BoardType* type = board_type_by_name(t == "mem" ? "cpu" : std::string(t).c_str());
    return type != nullptr ? type->code : 0;
}

ImageVersion default_image_version(int type_code) {
    // The CPU firmware is at or above 3.2.9, the release that no longer
    // needs the NVRAM warning; the I/O boards have their own numbering.
    return type_code == 1 ? ImageVersion{3, 2, 11} : ImageVersion{2, 4, 3};
}

ImageDate default_image_date() {
    return ImageDate{2003, 6, 17, 10, 42};
}

std::vector<std::uint8_t> generate_image(int type_code, std::optional<ImageVersion> version,
                                         std::optional<ImageDate> date) {
    const BoardType* type = board_type_by_code(type_code);
    if (type == nullptr)
        return std::vector<std::uint8_t>(PROM_IMAGE_SIZE, 0xFF); // no such type: an erased PROM
    ImagePlan plan;
    plan.type = type;
    plan.seed = static_cast<std::uint64_t>(type_code);
    plan.first.name = "kboot";
    plan.first.version = plan.second.version = version.value_or(default_image_version(type_code));
    plan.first.date = plan.second.date = date.value_or(default_image_date());
    plan.first.length = type->second_offset - PROM_HEADER_SIZE - FIRST_SECTION_GAP;
    plan.second.name = "post";
    plan.second.length = SECOND_SECTION_LENGTH;
    return build_image(plan);
}

} // namespace sim
