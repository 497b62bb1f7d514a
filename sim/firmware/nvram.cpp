// The firmware's NVRAM: its index of the variables by name, the values set
// since the boot, and its name rule.
#include "sim/firmware/nvram.h"

namespace sim {

std::string lower_case(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool Nvram::refresh() {
    bool same = indexed_ == m_.nvram.data() && count_ == m_.nvram.size();
    if (made_ && same)
        return false;
    if (!same)
        set_.clear(); // the positions name other variables now
    made_ = true;
    indexed_ = m_.nvram.data();
    count_ = m_.nvram.size();
    by_name_.clear();
    by_lower_name_.clear();
    by_name_.reserve(count_);
    by_lower_name_.reserve(count_);
    for (std::size_t p = 0; p < count_; ++p) {
        by_name_.emplace(m_.nvram[p].name, p); // the first of a name stays
        by_lower_name_.emplace(lower_case(m_.nvram[p].name), p);
    }
    return true;
}

// The position key has in the index's table, key_of giving a variable's
// key. A hit is checked against the variable it names, and a miss looked up
// once more in an index made afresh, so that a variable renamed in place
// since the index was made is found by its new name only: a hit costs one
// step, a miss what every lookup cost before there was an index.
template <typename KeyOf>
std::size_t Nvram::look_up(Table Nvram::*table, const std::string& key, KeyOf key_of) {
    for (;;) {
        bool fresh = refresh();
        auto it = (this->*table).find(key);
        if (it != (this->*table).end() && key_of(m_.nvram[it->second].name) == key)
            return it->second;
        if (fresh)
            return NO_VARIABLE;
        made_ = false;
    }
}

std::size_t Nvram::position(std::string_view name) {
    return look_up(&Nvram::by_name_, std::string(name), [](const std::string& n) { return n; });
}

std::size_t Nvram::position_any_case(std::string_view name) {
    return look_up(&Nvram::by_lower_name_, lower_case(name), lower_case);
}

const std::string& Nvram::current(std::size_t at) {
    refresh();
    auto it = set_.find(at);
    return it != set_.end() ? it->second : m_.nvram[at].current;
}

void Nvram::set_current(std::size_t at, std::string value) {
    refresh();
    set_[at] = std::move(value);
}

} // namespace sim
