// kelvane-mkimage: writes a firmware image for a board type, or checks one.
//
//   kelvane-mkimage --type TYPE --output FILE [--seed N]
//       [--name1 NAME] [--version1 A.B.C] [--date1 "YYYY/MM/DD HH:MM"] [--length1 N | --data1 FILE]
//       [--name2 NAME] [--version2 A.B.C] [--date2 "YYYY/MM/DD HH:MM"] [--length2 N | --data2 FILE]
//   kelvane-mkimage --check FILE TYPE
//   kelvane-mkimage --version
//
// Exit status 0 on success, 1 for a broken image or a failed write, 2 for a
// wrong command line.
#include "tools/mkimage/mkimage.h"

#include "image/builder.h"

#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr const char* TOOL = "kelvane-mkimage";

// The bytes of the file at path; false when it cannot be read.
bool read_file(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Adds the options that describe one section (suffix "1" or "2").
void add_section_options(CLI::App& app, const std::string& n, SectionPlan& s, std::string& version, std::string& date,
                         std::string& data_file) {
    app.add_option("--name" + n, s.name, "section " + n + " name, at most 5 characters")->capture_default_str();
    app.add_option("--version" + n, version, "section " + n + " version A.B.C");
    app.add_option("--date" + n, date, "section " + n + " date stamp \"YYYY/MM/DD HH:MM\"");
    auto* length =
        app.add_option("--length" + n, s.length, "section " + n + " pseudo-random data bytes")->capture_default_str();
    app.add_option("--data" + n, data_file, "section " + n + " data from this file")->excludes(length);
}

// Fills s from the text options; false, with a message, when one is malformed.
bool finish_section(const std::string& n, SectionPlan& s, const std::string& version, const std::string& date,
                    const std::string& data_file) {
    if (!version.empty() && !parse_section_version(version, s.version)) {
        std::fprintf(stderr, "%s: --version%s \"%s\" is not A.B.C with parts 0 to 255\n", TOOL, n.c_str(),
                     version.c_str());
        return false;
    }
    if (!date.empty() && !parse_section_date(date, s.date)) {
        std::fprintf(stderr, "%s: --date%s \"%s\" is not a date \"YYYY/MM/DD HH:MM\"\n", TOOL, n.c_str(), date.c_str());
        return false;
    }
    if (!data_file.empty()) {
        std::vector<unsigned char> bytes;
        if (!read_file(data_file, bytes)) {
            std::fprintf(stderr, "%s: %s: cannot be read\n", TOOL, data_file.c_str());
            return false;
        }
        s.data = std::move(bytes);
    }
    return true;
}

// --check FILE TYPE: names every broken condition; 0 when there is none.
int check(const std::string& path, const std::string& type_name) {
    const BoardType* type = board_type_by_name(type_name.c_str());
    if (type == nullptr) {
        std::fprintf(stderr, "%s: %s: no such board type\n", TOOL, type_name.c_str());
        return tools::STATUS_USAGE;
    }
    std::vector<unsigned char> image;
    if (!read_file(path, image)) {
        std::fprintf(stderr, "%s: %s: missing or unreadable\n", TOOL, path.c_str());
        return 1;
    }
    std::vector<std::string> broken = mkimage::check_image(image, *type);
    for (const std::string& line : broken)
        std::fprintf(stderr, "%s: %s (%s): %s\n", TOOL, path.c_str(), type->name, line.c_str());
    return broken.empty() ? 0 : 1;
}

} // namespace

// Builds or checks one image; 0 on success, 1 for a broken image or a failed
// write, 2 for a wrong command line.
int main(int argc, char** argv) {
    CLI::App app{"Writes a kelvane firmware image for a board type, or checks one.", TOOL};
    tools::add_version_flag(app, TOOL, KELVANE_VERSION);
    std::vector<std::string> check_args;
    std::string type_name, output;
    ImagePlan plan;
    plan.first.name = "KBOOT";
    plan.first.length = 0x10000;
    plan.second.name = "POST";
    plan.second.length = 0x8000;
    std::string version1, date1, data1, version2, date2, data2;

    auto* check_opt = app.add_option("--check", check_args, "check FILE as an image of board type TYPE")
                          ->expected(2)
                          ->type_name("FILE TYPE");
    auto* type_opt = app.add_option("--type", type_name,
                                    "board type: cpu, dual-kort, qpt-kort, dual-pci, "
                                    "dual-kort-mivo+, qpt-kort-mivo+");
    auto* output_opt = app.add_option("--output,-o", output, "image file to write");
    app.add_option("--seed", plan.seed, "seed of the pseudo-random section data")->capture_default_str();
    add_section_options(app, "1", plan.first, version1, date1, data1);
    add_section_options(app, "2", plan.second, version2, date2, data2);
    check_opt->excludes(type_opt)->excludes(output_opt);
    if (std::optional<int> status = tools::parse_command_line(app, argc, argv, TOOL))
        return *status;

    if (!check_args.empty())
        return check(check_args[0], check_args[1]);

    if (type_name.empty() || output.empty()) {
        std::fprintf(stderr, "%s: give --type and --output, or --check FILE TYPE (see --help)\n", TOOL);
        return tools::STATUS_USAGE;
    }
    plan.type = board_type_by_name(type_name.c_str());
    if (plan.type == nullptr) {
        std::fprintf(stderr, "%s: %s: no such board type\n", TOOL, type_name.c_str());
        return tools::STATUS_USAGE;
    }
    if (!finish_section("1", plan.first, version1, date1, data1) ||
        !finish_section("2", plan.second, version2, date2, data2))
        return tools::STATUS_USAGE;

    std::vector<unsigned char> image;
    try {
        image = build_image(plan);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return tools::STATUS_USAGE;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: %s: cannot be written\n", TOOL, output.c_str());
        return 1;
    }
    return 0;
}
