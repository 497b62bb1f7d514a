#include "program/window.h"

int PromFD = -1;
unsigned char* PromReadBase = nullptr;
unsigned char* PromWriteBase = nullptr;
