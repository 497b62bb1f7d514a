// The NVRAM customisation report: the configuration variables whose current
// value differs from the firmware's default.
#pragma once

#include <stdint.h>

// One variable of the report.
struct NvramSetting {
    NvramSetting* next;
    int32_t customized; // 1 when the current value differs from the default
    char* name;
    char* current;       // the current value, or a display placeholder
    char* default_value; // the default value, or a display placeholder
};

// Lists the customised variables, asking the board device at path for the
// defaults; the head of the list, or null when none is customised or the
// walk could not start (its messages are printed then).
NvramSetting* get_nvram_settings(const char* path);
