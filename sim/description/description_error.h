// The one error of a machine description, apart from the reader's other
// declarations (sim/description/description.h), so that the file helpers and the
// reader's internals can throw it without including the reader.
#pragma once

#include <stdexcept>

namespace sim {

// A description that cannot be used. what() is the one message for the
// operator: "<file>:<line>: <what is wrong>".
class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sim
