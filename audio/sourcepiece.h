#include "sources/sourcepiece.h"
