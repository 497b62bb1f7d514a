// toml++'s implementation, once per configuration (cmake/thirdparty.cmake):
// every other file that includes toml.h is built with TOML_HEADER_ONLY=0.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
