#include "sim/firmware/nvram_index.h"

#include <memory>

namespace sim {
namespace {

// s in lower case, as the firmware compares names.
std::string lower_case(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// m's index, made on first use and made again when m.nvram is no longer the
// vector it was made for (variables added, removed or replaced by a test);
// fresh tells whether this call made it.
const NvramIndex& index_of(const Machine& m, bool& fresh) {
    const NvramIndex* i = m.nvram_index.get();
    fresh = i == nullptr || i->indexed != m.nvram.data() || i->count != m.nvram.size();
    if (!fresh)
        return *i;
    auto made = std::make_shared<NvramIndex>();
    made->indexed = m.nvram.data();
    made->count = m.nvram.size();
    made->by_name.reserve(m.nvram.size());
    made->by_lower_name.reserve(m.nvram.size());
    for (std::size_t p = 0; p < m.nvram.size(); ++p) {
        made->by_name.emplace(m.nvram[p].name, p); // the first of a name stays
        made->by_lower_name.emplace(lower_case(m.nvram[p].name), p);
    }
    m.nvram_index = made;
    return *made;
}

// The position key has in the index's table, key_of giving a variable's
// key. A hit is checked against the variable it names, and a miss looked up
// once more in an index made afresh, so that a variable renamed in place
// since the index was made is found by its new name only: a hit costs one
// step, a miss what every lookup cost before there was an index.
template <typename KeyOf>
std::size_t look_up(const Machine& m, std::unordered_map<std::string, std::size_t> NvramIndex::*table,
                    const std::string& key, KeyOf key_of) {
    for (;;) {
        bool fresh;
        const NvramIndex& i = index_of(m, fresh);
        auto it = (i.*table).find(key);
        if (it != (i.*table).end() && key_of(m.nvram[it->second].name) == key)
            return it->second;
        if (fresh)
            return NO_VARIABLE;
        m.nvram_index.reset();
    }
}

} // namespace

std::size_t nvram_position(const Machine& m, std::string_view name) {
    return look_up(m, &NvramIndex::by_name, std::string(name), [](const std::string& n) { return n; });
}

std::size_t nvram_position_any_case(const Machine& m, std::string_view name) {
    return look_up(m, &NvramIndex::by_lower_name, lower_case(name), lower_case);
}

} // namespace sim
