// Machine folders: the description machine.toml, one PROM file per board
// mapped shared (made from the description on first use), the record of
// each chip's operation in progress (sim/description/chip_record.h), and the machine the
// environment names.
#include "sim/description/machine_folder.h"

#include "sim/description/chip_record.h"
#include "sim/description/description.h"
#include "sim/description/file_io.h"
#include "sim/description/prom_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace sim {
namespace {

// Backs p by the file at path: created with p's contents when missing, then
// mapped shared, so the chip's array is the file's bytes. Read-only, a
// missing file leaves p its described contents and an existing one is
// mapped privately: what the chip stores then never reaches the file.
void back_by_file(Machine& m, Prom& p, const std::string& path, FolderAccess access) {
    bool read_only = access == FolderAccess::read_only;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (read_only) {
            own_storage(m, p);
            return;
        }
        write_file_whole(path, p.contents()->data(), PROM_IMAGE_SIZE);
    }
    int fd = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
    if (fd < 0)
        fail_file(path, std::string("cannot open: ") + std::strerror(errno));
    if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(PROM_IMAGE_SIZE)) {
        ::close(fd);
        fail_file(path, "holds " + std::to_string(st.st_size) + " bytes; a PROM file holds " +
                            std::to_string(PROM_IMAGE_SIZE));
    }
    void* base = ::mmap(nullptr, PROM_IMAGE_SIZE, PROT_READ | PROT_WRITE, read_only ? MAP_PRIVATE : MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED)
        fail_file(path, std::string("cannot map: ") + std::strerror(errno));
    m.backing.push_back(std::shared_ptr<void>(base, [](void* b) { ::munmap(b, PROM_IMAGE_SIZE); }));
    p.storage = std::span<std::uint8_t>(static_cast<std::uint8_t*>(base), PROM_IMAGE_SIZE);
    p.file = path;
}

} // namespace

std::vector<std::string> prom_file_names(const Machine& m) {
    std::vector<int> numbers;
    std::map<int, int> uses;
    for (const Prom& p : m.proms) {
        int n = -1;
        if (std::optional<std::uint32_t> b = p.node->parent ? p.node->parent->integer("board#") : std::nullopt)
            n = static_cast<std::int32_t>(*b);
        numbers.push_back(n);
        ++uses[n];
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        char name[32];
        if (numbers[i] >= 0 && uses[numbers[i]] == 1)
            std::snprintf(name, sizeof name, "board-%x.prom", static_cast<unsigned>(numbers[i]));
        else
            std::snprintf(name, sizeof name, "prom-%zu.prom", i);
        names.push_back(name);
    }
    return names;
}

std::unique_ptr<Machine> load_machine_folder(const std::string& dir, FolderAccess access) {
    std::string desc = dir + "/" + FOLDER_DESCRIPTION;
    struct stat st;
    // A folder becomes a machine only by kelvane-sim create, never because a
    // run was pointed at it.
    if (::stat(desc.c_str(), &st) != 0)
        fail_file(dir, "not a machine folder (no machine.toml); make one with kelvane-sim create");
    std::unique_ptr<Machine> m = parse_without_storage(read_description(desc), desc, parent_dir(desc));
    m->folder = dir;
    std::vector<std::string> names = prom_file_names(*m);
    for (std::size_t i = 0; i < m->proms.size(); ++i) {
        std::string path = dir + "/" + names[i];
        bool fresh = ::access(path.c_str(), F_OK) != 0;
        back_by_file(*m, m->proms[i], path, access);
        // A run killed mid-operation leaves its damage; read-only, it is
        // seen in the private copy and no record is touched.
        keep_chip_state(*m, m->proms[i], i, chip_state_path(path), fresh, access);
    }
    versions_from_headers(*m);
    return m;
}

std::unique_ptr<Machine> load_machine(const std::string& path, FolderAccess access) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        fail_file(path, std::string("no such description file or machine folder (") + MACHINE_ENV + ")");
    if (S_ISDIR(st.st_mode))
        return load_machine_folder(path, access);
    return load_description_file(path);
}

std::unique_ptr<Machine> machine_from_environment(const char* program) {
    const char* named = std::getenv(MACHINE_ENV);
    try {
        if (!named || !*named)
            return default_machine();
        return load_machine(named);
    } catch (const std::exception& e) {
        std::string name = program && *program ? program : "kelvane-sim";
        std::fprintf(stderr, "%s: %s\n", name.substr(name.rfind('/') + 1).c_str(), e.what());
        std::exit(2);
    }
}

} // namespace sim
