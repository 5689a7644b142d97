#include "log4qt/level.h"
