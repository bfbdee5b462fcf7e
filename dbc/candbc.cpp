#include "candbc.h"
